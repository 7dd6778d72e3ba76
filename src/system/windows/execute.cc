#include "system/windows/execute.h"

#include <tlhelp32.h>

#include <atomic>
#include <chrono>
#include <list>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "foundation/errors.h"
#include "foundation/system_facts/windows/system_facts_win.h"
#include "foundation/system_facts/windows/win32.h"
#include "foundation/text/ascii.h"
#include "system/win/log.h"

namespace zorv::system::win {

using win32::Handle;
using win32::throw_last_error;
using win32::to_utf8;
using win32::to_wide;

namespace {

// A pipe whose parent end is not inherited.
struct Pipe {
  Handle read, write;
};
Pipe make_pipe(bool child_reads) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE r = nullptr, w = nullptr;
  if (!CreatePipe(&r, &w, &sa, 0)) throw_last_error("CreatePipe");
  Pipe p{Handle(r), Handle(w)};
  SetHandleInformation(child_reads ? w : r, HANDLE_FLAG_INHERIT, 0);
  return p;
}

// An inheritable copy of one of our standard handles (nothing when unset).
Handle inheritable_std(DWORD which) {
  HANDLE h = GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return Handle();
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, TRUE,
                       DUPLICATE_SAME_ACCESS)) {
    return Handle();
  }
  return Handle(copy);
}

std::wstring command_line_of(const WinCommand& command, bool shell) {
  std::string line = std::holds_alternative<std::string>(command)
                         ? std::get<std::string>(command)
                         : join_command_line(std::get<std::vector<std::string>>(command));
  if (!shell) return to_wide(line);
  // As the scripting language's process module does: the command processor
  // named by COMSPEC runs the line.
  wchar_t comspec[MAX_PATH];
  DWORD n = GetEnvironmentVariableW(L"COMSPEC", comspec, MAX_PATH);
  std::wstring processor = n > 0 && n < MAX_PATH ? std::wstring(comspec, n) : L"cmd.exe";
  return L"\"" + processor + L"\" /c \"" + to_wide(line) + L"\"";
}

Environment child_environment(const Environment& overlay) {
  Environment env = get_subprocess_environment();
  // Variables that point the program's own libraries at a private module
  // directory must not reach other programs.
  env.erase("OPENSSL_MODULES");
  for (const auto& [k, v] : overlay) env[k] = v;
  return env;
}

struct Started {
  Handle process;
  // Holds the program and every process it starts, so that a time-out ends
  // them all (a grandchild would otherwise keep the pipes open).
  Handle job;
  Handle out_read;
  Handle err_read;
  Handle in_write;
};

Started start(const WinCommand& command, const ExecuteOptions& o, bool for_handle) {
  Started s;
  Pipe out = make_pipe(false);
  std::optional<Pipe> err, in;
  Handle err_inherit, in_inherit;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = out.write.get();
  if (o.captureStderr && for_handle) {
    si.hStdError = out.write.get();
  } else if (o.captureStderr) {
    err = make_pipe(false);
    si.hStdError = err->write.get();
  } else {
    err_inherit = inheritable_std(STD_ERROR_HANDLE);
    si.hStdError = err_inherit.get();
  }
  if (for_handle || !o.stdin_data.empty()) {
    in = make_pipe(true);
    si.hStdInput = in->read.get();
  } else {
    in_inherit = inheritable_std(STD_INPUT_HANDLE);
    si.hStdInput = in_inherit.get();
  }
  win32::ProcessStart ps;
  ps.command_line = command_line_of(command, o.shell);
  ps.inherit_handles = true;
  ps.environment = child_environment(o.env);
  ps.startup = si;
  ps.creation_flags = CREATE_SUSPENDED;
  PROCESS_INFORMATION info = win32::create_process(ps);
  s.process.reset(info.hProcess);
  s.job.reset(CreateJobObjectW(nullptr, nullptr));
  if (s.job && !AssignProcessToJobObject(s.job.get(), info.hProcess)) s.job.reset();
  ResumeThread(info.hThread);
  CloseHandle(info.hThread);
  s.out_read = std::move(out.read);
  if (err) s.err_read = std::move(err->read);
  if (in) s.in_write = std::move(in->write);
  return s;
}

// Ends the program and whatever it started.
void kill(const Started& s) {
  if (!s.job || !TerminateJobObject(s.job.get(), 1)) TerminateProcess(s.process.get(), 1);
}

// Reads a pipe to its end on a thread of its own.
class Drain {
 public:
  explicit Drain(HANDLE h) : h_(h), thread_([this] { run(); }) {}
  ~Drain() {
    if (thread_.joinable()) thread_.join();
  }
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  std::string take_new() {
    std::lock_guard lock(mutex_);
    std::string chunk = data_.substr(seen_);
    seen_ = data_.size();
    return chunk;
  }
  std::string all() {
    std::lock_guard lock(mutex_);
    return data_;
  }

 private:
  void run() {
    char buffer[65536];
    DWORD n = 0;
    while (ReadFile(h_, buffer, sizeof buffer, &n, nullptr) && n > 0) {
      std::lock_guard lock(mutex_);
      data_.append(buffer, n);
    }
  }
  HANDLE h_;
  std::mutex mutex_;
  std::string data_;
  size_t seen_ = 0;
  std::thread thread_;
};

struct WhichCache {
  std::mutex mutex;
  std::list<std::pair<std::string, std::string>> order;  // most recent first
  std::unordered_map<std::string, std::list<std::pair<std::string, std::string>>::iterator> map;
};
WhichCache& which_cache() {
  static auto* c = new WhichCache();
  return *c;
}

// Walks a process snapshot; `visit` returns false to stop. False when the
// first record cannot be read.
template <typename F>
bool walk_processes(F visit) {
  Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return false;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  if (!Process32FirstW(snapshot.get(), &entry)) return false;
  do {
    if (!visit(entry)) break;
  } while (Process32NextW(snapshot.get(), &entry));
  return true;
}

}  // namespace

std::vector<std::string> execute(const WinCommand& command, const ExecuteOptions& o) {
  std::string display = command_display(command);
  log(LogLevel::kInfo, "Executing: {}", display);
  std::string failure;
  std::optional<DWORD> start_error;
  std::string bytes;
  DWORD exit_code = 0;
  try {
    Started s = start(command, o, false);
    if (s.in_write) {
      DWORD written = 0;
      // A program that exits without reading leaves the rest unwritten.
      WriteFile(s.in_write.get(), o.stdin_data.data(), static_cast<DWORD>(o.stdin_data.size()),
                &written, nullptr);
      s.in_write.reset();
    }
    Drain out(s.out_read.get());
    std::optional<Drain> err;
    if (s.err_read) err.emplace(s.err_read.get());
    auto begin = std::chrono::steady_clock::now();
    while (WaitForSingleObject(s.process.get(), 1) == WAIT_TIMEOUT) {
      std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - begin;
      if (o.exitOnStderr && err) {
        std::string chunk = err->take_new();
        if (!chunk.empty()) {
          kill(s);
          failure = stderr_failure(display, decode_cp850(chunk));
          break;
        }
      }
      if (o.timeout > 0 && elapsed.count() >= static_cast<double>(o.timeout)) {
        kill(s);
        failure = timeout_failure(display, elapsed.count());
        break;
      }
    }
    WaitForSingleObject(s.process.get(), INFINITE);
    out.join();
    if (err) err->join();
    if (failure.empty() && o.exitOnStderr && err) {
      std::string chunk = err->take_new();
      if (!chunk.empty()) failure = stderr_failure(display, decode_cp850(chunk));
    }
    if (!failure.empty()) throw RuntimeError(failure);
    bytes = out.all() + (err ? err->all() : "");
    if (!GetExitCodeProcess(s.process.get(), &exit_code)) throw_last_error("GetExitCodeProcess");
  } catch (const OSError& e) {
    throw OSError(e.error_number(), general_failure(display, e.what()));
  } catch (const std::exception& e) {
    throw OSError(general_failure(display, e.what()));
  }
  std::vector<std::string> lines = output_lines(bytes);
  for (const auto& line : lines) log(LogLevel::kDebug, ">>> {}", line);
  log(LogLevel::kDebug, "Exit code: {}", exit_code);
  if (!o.ignoreExitCode.accepts(static_cast<long>(exit_code))) {
    throw OSError(static_cast<int>(exit_code), exit_code_failure(display, exit_code, lines));
  }
  return lines;
}

OutputStream::OutputStream(HANDLE read_end, HANDLE process) : read_(read_end), process_(process) {}

OutputStream::~OutputStream() {
  close();
  if (process_) CloseHandle(process_);
}

std::string OutputStream::read(long size) {
  std::string out;
  char buffer[65536];
  while (read_ && (size < 0 || static_cast<long>(out.size()) < size)) {
    DWORD want = sizeof buffer;
    if (size >= 0) want = static_cast<DWORD>(std::min<long>(size - out.size(), want));
    DWORD n = 0;
    if (!ReadFile(read_, buffer, want, &n, nullptr) || n == 0) break;
    out.append(buffer, n);
    if (size >= 0) break;
  }
  return out;
}

void OutputStream::close() {
  if (read_) CloseHandle(read_);
  read_ = nullptr;
}

unsigned long OutputStream::wait() {
  WaitForSingleObject(process_, INFINITE);
  DWORD code = 0;
  if (!GetExitCodeProcess(process_, &code)) throw_last_error("GetExitCodeProcess");
  return code;
}

std::unique_ptr<OutputStream> execute_handle(const WinCommand& command, const ExecuteOptions& o) {
  std::string display = command_display(command);
  log(LogLevel::kInfo, "Executing: {}", display);
  try {
    Started s = start(command, o, true);
    return std::make_unique<OutputStream>(s.out_read.release(), s.process.release());
  } catch (const OSError& e) {
    throw OSError(e.error_number(), general_failure(display, e.what()));
  }
}

std::string which(const std::string& cmd) {
  auto& cache = which_cache();
  {
    std::lock_guard lock(cache.mutex);
    if (auto it = cache.map.find(cmd); it != cache.map.end()) {
      cache.order.splice(cache.order.begin(), cache.order, it->second);
      return it->second->second;
    }
  }
  std::wstring name = to_wide(cmd);
  std::vector<std::wstring> extensions{L""};
  wchar_t pathext[1024];
  DWORD n = GetEnvironmentVariableW(L"PATHEXT", pathext, 1024);
  std::string exts =
      n > 0 && n < 1024 ? to_utf8(std::wstring_view(pathext, n)) : ".COM;.EXE;.BAT;.CMD";
  for (size_t start = 0; start <= exts.size();) {
    size_t end = std::min(exts.find(';', start), exts.size());
    if (end > start) extensions.push_back(to_wide(exts.substr(start, end - start)));
    start = end + 1;
  }
  for (const auto& ext : extensions) {
    wchar_t found[MAX_PATH];
    DWORD len = SearchPathW(nullptr, name.c_str(), ext.empty() ? nullptr : ext.c_str(), MAX_PATH,
                            found, nullptr);
    if (len == 0 || len >= MAX_PATH) continue;
    if (GetFileAttributesW(found) & FILE_ATTRIBUTE_DIRECTORY) continue;
    std::string path = to_utf8(std::wstring_view(found, len));
    std::lock_guard lock(cache.mutex);
    cache.order.emplace_front(cmd, path);
    cache.map[cmd] = cache.order.begin();
    if (cache.order.size() > 100) {
      cache.map.erase(cache.order.back().first);
      cache.order.pop_back();
    }
    return path;
  }
  throw CommandNotFoundException("Command '" + cmd + "' not found in PATH");
}

Environment get_subprocess_environment() {
  Environment env;
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* p = block; p && *p; p += wcslen(p) + 1) {
    std::wstring_view entry(p);
    // Entries such as "=C:=C:\" hold the per-drive folders; keep them whole.
    size_t eq = entry.find(L'=', 1);
    if (eq == std::wstring_view::npos) continue;
    env[to_utf8(entry.substr(0, eq))] = to_utf8(entry.substr(eq + 1));
  }
  if (block) FreeEnvironmentStringsW(block);
  return env;
}

std::optional<std::vector<unsigned long>> getPids(const std::string& process,
                                                  std::optional<long> sessionId) {
  log(LogLevel::kInfo, "Searching pids of process name {} (session id: {})", process,
      sessionId ? std::to_string(*sessionId) : "None");
  std::string wanted = ascii_lower(process);
  std::vector<unsigned long> pids;
  log(LogLevel::kTrace, "Getting first process");
  bool read = walk_processes([&](const PROCESSENTRY32W& e) {
    DWORD session = 0;
    bool known = ProcessIdToSessionId(e.th32ProcessID, &session);
    std::string session_text = known ? std::to_string(session) : "unknown";
    std::string name = to_utf8(e.szExeFile);
    log(LogLevel::kTrace, "   got process {} with pid {} in session {}", name, e.th32ProcessID,
        session_text);
    if (ascii_lower(name) == wanted) {
      log(LogLevel::kInfo, "Found process {} with matching name (pid {}, session {})",
          ascii_lower(name), e.th32ProcessID, session_text);
      if (!sessionId || (known && static_cast<long>(session) == *sessionId)) {
        pids.push_back(e.th32ProcessID);
      }
    }
    return true;
  });
  if (!read) {
    log(LogLevel::kError, "Failed to get first process");
    return std::nullopt;
  }
  if (pids.empty()) {
    log(LogLevel::kDebug, "No process with name {} found (session id: {})", process,
        sessionId ? std::to_string(*sessionId) : "None");
  }
  return pids;
}

unsigned long getPid(const std::string& process, std::optional<long> sessionId) {
  auto pids = getPids(process, sessionId);
  return pids && !pids->empty() ? pids->front() : 0;
}

std::optional<std::string> getProcessName(unsigned long processId) {
  log(LogLevel::kNotice, "Searching name of process {}", processId);
  std::string name;
  log(LogLevel::kInfo, "Getting first process");
  bool read = walk_processes([&](const PROCESSENTRY32W& e) {
    if (e.th32ProcessID != processId) return true;
    name = to_utf8(e.szExeFile);
    return false;
  });
  if (!read) {
    log(LogLevel::kError, "Failed getting first process");
    return std::nullopt;
  }
  return name;
}

HANDLE getProcessHandle(unsigned long processId) {
  HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, processId);
  if (!h) throw_last_error("OpenProcess");
  return h;
}

std::vector<HWND> getProcessWindowHandles(unsigned long processId) {
  log(LogLevel::kInfo, "Getting window handles of process with id {}", processId);
  struct Search {
    unsigned long pid;
    std::vector<HWND> found;
  } search{processId, {}};
  auto visit = [](HWND hwnd, LPARAM param) -> BOOL {
    auto* s = reinterpret_cast<Search*>(param);
    DWORD owner = 0;
    GetWindowThreadProcessId(hwnd, &owner);
    if (owner == s->pid) {
      log(LogLevel::kDebug, "Found window {} of process with id {}",
          reinterpret_cast<uintptr_t>(hwnd), s->pid);
      s->found.push_back(hwnd);
    }
    return TRUE;
  };
  if (!EnumWindows(visit, reinterpret_cast<LPARAM>(&search))) throw_last_error("EnumWindows");
  return search.found;
}

void closeProcessWindows(unsigned long processId) {
  log(LogLevel::kInfo, "Closing windows of process with id {}", processId);
  for (HWND hwnd : getProcessWindowHandles(processId)) {
    log(LogLevel::kDebug, "Sending WM_CLOSE message to window {}",
        reinterpret_cast<uintptr_t>(hwnd));
    SendMessageW(hwnd, WM_CLOSE, 0, 0);
  }
}

void terminateProcess(HANDLE processHandle, std::optional<unsigned long> processId) {
  if (!processHandle && !processId) {
    throw ValueError("Neither process handle not process id given");
  }
  Handle opened;
  if (!processHandle) {
    opened.reset(getProcessHandle(*processId));
    processHandle = opened.get();
  }
  if (!TerminateProcess(processHandle, 0)) throw_last_error("TerminateProcess");
}

}  // namespace zorv::system::win
