// Running programs and handling processes on Windows: `execute` (pipes
// drained on their own threads, code page 850 lines, time-outs), `which`,
// the child environment, the process snapshot look-ups, window handles and
// ending processes. Blocking; safe from any thread.
#pragma once

#include <windows.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "system/win/output.h"

namespace zorv::system::win {

using Environment = std::map<std::string, std::string>;

struct ExecuteOptions {
  ExitCodePolicy ignoreExitCode;
  bool exitOnStderr = false;
  bool captureStderr = true;
  long timeout = 0;  // seconds; 0 or less: none
  bool shell = true;
  Environment env;  // laid over the child environment
  std::string stdin_data;
};

// Runs the command and returns its output lines. Every failure is an
// OSError: errno the exit code for "Command '{cmd}' failed ({exitCode}):\n
// {lines}", else "Command '{cmd}' failed:\n{err}" (start failures carry the
// Windows error code; the error-output and time-out failures none).
std::vector<std::string> execute(const WinCommand& command, const ExecuteOptions& options = {});

// The output stream of a program started with getHandle: its stdout (and
// stderr with captureStderr) while it runs. Reading to the end and closing
// leaves the program to end on its own.
class OutputStream {
 public:
  OutputStream(HANDLE read_end, HANDLE process);
  ~OutputStream();
  OutputStream(const OutputStream&) = delete;
  OutputStream& operator=(const OutputStream&) = delete;
  // Up to `size` bytes (all when negative); empty at the end.
  std::string read(long size = -1);
  void close();
  // Waits for the program and returns its exit code.
  unsigned long wait();

 private:
  HANDLE read_ = nullptr;
  HANDLE process_ = nullptr;
};
std::unique_ptr<OutputStream> execute_handle(const WinCommand& command,
                                             const ExecuteOptions& options = {});

// Full path of `cmd` by the platform's search (SearchPath with the
// extensions of PATHEXT), cached (100 entries, only hits). Throws
// CommandNotFoundException "Command '{cmd}' not found in PATH".
std::string which(const std::string& cmd);
// A copy of the process's environment.
Environment get_subprocess_environment();

// Ids of the processes named `process` (any case), in session `sessionId`
// when given; nothing when the snapshot cannot be read.
std::optional<std::vector<unsigned long>> getPids(const std::string& process,
                                                  std::optional<long> sessionId = std::nullopt);
unsigned long getPid(const std::string& process, std::optional<long> sessionId = std::nullopt);
// The executable name of the process, "" when there is none; nothing when
// the snapshot cannot be read.
std::optional<std::string> getProcessName(unsigned long processId);
// OpenProcess(PROCESS_TERMINATE, not inheritable); the caller closes it.
HANDLE getProcessHandle(unsigned long processId);
std::vector<HWND> getProcessWindowHandles(unsigned long processId);
void closeProcessWindows(unsigned long processId);
// Ends the process with exit code 0. ValueError "Neither process handle not
// process id given" without both.
void terminateProcess(HANDLE processHandle = nullptr,
                      std::optional<unsigned long> processId = std::nullopt);

}  // namespace zorv::system::win
