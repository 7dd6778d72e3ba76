// The Windows versions of the common system functions: the clock, the
// machine's UUID, file locks, and starting a process inside another user's
// login session (the process start that the system layer's `execute` goes
// through, switched to the session-aware one by patch_create_process).
// Safe from any thread; patch_create_process is meant for program start.
#pragma once

#include <windows.h>

#include <map>
#include <optional>
#include <string>

#include "foundation/value.h"

namespace zorv::win32 {

// SetSystemTime with the fields of `utc_datetime`, the day of the week
// counted from Monday as 0 and 0 milliseconds. Throws OSError.
void set_system_datetime(const DateTime& utc_datetime);
// The UUID of the first Win32_ComputerSystemProduct (WMI) in lower case;
// RuntimeError "Failed to find UUID in Win32_ComputerSystemProduct".
std::string get_system_uuid();

// A scoped LockFileEx lock over the whole file (offset 0, length high
// 2147418112 low 0), retried every 0.1 s up to `timeout` seconds (the first
// attempt always made); TimeoutError "Failed to lock file after {t:.2f}
// seconds". The destructor releases it (UnlockFileEx); commit() flushes the
// file first, for a block that ended normally.
class FileLock {
 public:
  FileLock(HANDLE file, bool exclusive = false, double timeout = 5.0);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  void commit();
  // Releases now; a failed unlock raises OSError.
  void release();

 private:
  HANDLE file_;
  bool held_ = false;
};

struct ProcessEntry {
  unsigned long pid = 0;
  std::string name;
  unsigned long session = 0;
};
// The first process named `process_name` (compared in lower case) in
// `session_id`; processes whose session cannot be read are skipped.
std::optional<ProcessEntry> get_process(const std::string& process_name, long session_id);
// The token of the process (MAXIMUM_ALLOWED), or with `duplicate` a primary
// copy at SecurityDelegation level. The caller closes it.
HANDLE get_process_user_token(unsigned long process_id, bool duplicate = false);

// One process start: the nine arguments of the platform call, the
// environment as a map (nothing: the caller's own).
struct ProcessStart {
  std::optional<std::wstring> application;
  std::wstring command_line;
  bool inherit_handles = false;
  DWORD creation_flags = 0;
  std::optional<std::map<std::string, std::string>> environment;
  std::optional<std::wstring> directory;
  STARTUPINFOW startup{};
};
// The platform's CreateProcess with these arguments. Throws OSError.
PROCESS_INFORMATION platform_create_process(ProcessStart& start);
// The session-aware start: without a non-empty "_zorv_popen_session_id" the
// platform's own call; otherwise the child runs in that session under the
// token of its explorer.exe (winlogon.exe when elevated), on the given
// desktop, with that user's environment block. ValueError "Invalid desktop
// '{desktop}'" before anything starts; RuntimeError "Failed to find '{name}'
// in session {id}".
PROCESS_INFORMATION CreateProcess(ProcessStart& start);
// The start every process of this program goes through: the platform's
// call until patch_create_process() installs CreateProcess.
PROCESS_INFORMATION create_process(ProcessStart& start);
void patch_create_process();

}  // namespace zorv::win32
