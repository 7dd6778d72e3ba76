#include "foundation/system_facts/windows/system_facts_win.h"

#define _WIN32_DCOM
#include <fmt/format.h>
#include <objbase.h>
#include <tlhelp32.h>
#include <userenv.h>
#include <wbemidl.h>

#include <atomic>
#include <chrono>
#include <cwctype>
#include <thread>

#include "foundation/errors.h"
#include "foundation/system_facts/session_process.h"
#include "foundation/system_facts/windows/win32.h"
#include "foundation/text/ascii.h"

namespace zorv::win32 {

namespace {

constexpr DWORD kLockLengthLow = 0;
constexpr DWORD kLockLengthHigh = 2147418112;

// The Windows environment block of a map (UTF-16, sorted as the platform
// expects, double NUL at the end).
std::wstring environment_block(const std::map<std::string, std::string>& environment) {
  std::wstring block;
  for (const auto& [key, value] : environment) {
    block += to_wide(key) + L"=" + to_wide(value);
    block += L'\0';
  }
  if (block.empty()) block += L'\0';
  block += L'\0';
  return block;
}

std::atomic<bool> session_start_installed{false};

// Releases what COM handed out.
template <typename T>
struct ComPtr {
  T* p = nullptr;
  ~ComPtr() {
    if (p) p->Release();
  }
  T** out() { return &p; }
  T* operator->() const { return p; }
};

void check_hr(HRESULT hr, std::string_view call) {
  if (FAILED(hr)) throw_win_error(call, static_cast<DWORD>(hr));
}

}  // namespace

void set_system_datetime(const DateTime& t) {
  // Python's weekday(): Monday is 0 (SetSystemTime ignores the field).
  int y = t.year, m = t.month;
  if (m < 3) {
    y -= 1;
    m += 12;
  }
  int weekday = (t.day + 13 * (m + 1) / 5 + y + y / 4 - y / 100 + y / 400 + 5) % 7;
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(t.year);
  st.wMonth = static_cast<WORD>(t.month);
  st.wDayOfWeek = static_cast<WORD>(weekday);
  st.wDay = static_cast<WORD>(t.day);
  st.wHour = static_cast<WORD>(t.hour);
  st.wMinute = static_cast<WORD>(t.minute);
  st.wSecond = static_cast<WORD>(t.second);
  st.wMilliseconds = 0;
  if (!SetSystemTime(&st)) throw_last_error("SetSystemTime");
}

std::string get_system_uuid() {
  HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  bool uninit = SUCCEEDED(init);
  struct Uninit {
    bool on;
    ~Uninit() {
      if (on) CoUninitialize();
    }
  } guard{uninit};
  CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                       RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
  ComPtr<IWbemLocator> locator;
  check_hr(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                            reinterpret_cast<void**>(locator.out())),
           "CoCreateInstance(WbemLocator)");
  ComPtr<IWbemServices> services;
  BSTR ns = SysAllocString(L"ROOT\\CIMV2");
  HRESULT hr =
      locator->ConnectServer(ns, nullptr, nullptr, nullptr, 0, nullptr, nullptr, services.out());
  SysFreeString(ns);
  check_hr(hr, "IWbemLocator::ConnectServer");
  ComPtr<IEnumWbemClassObject> rows;
  BSTR lang = SysAllocString(L"WQL");
  BSTR query = SysAllocString(L"SELECT UUID FROM Win32_ComputerSystemProduct");
  hr = services->ExecQuery(lang, query, WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY,
                           nullptr, rows.out());
  SysFreeString(lang);
  SysFreeString(query);
  check_hr(hr, "IWbemServices::ExecQuery");
  ComPtr<IWbemClassObject> row;
  ULONG count = 0;
  if (rows->Next(WBEM_INFINITE, 1, row.out(), &count) != WBEM_S_NO_ERROR || count == 0) {
    throw RuntimeError("Failed to find UUID in Win32_ComputerSystemProduct");
  }
  VARIANT value;
  VariantInit(&value);
  check_hr(row->Get(L"UUID", 0, &value, nullptr, nullptr), "IWbemClassObject::Get");
  std::string uuid = value.vt == VT_BSTR ? to_utf8(value.bstrVal) : "";
  VariantClear(&value);
  return ascii_lower(uuid);
}

FileLock::FileLock(HANDLE file, bool exclusive, double timeout) : file_(file) {
  DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
  auto start = std::chrono::steady_clock::now();
  while (true) {
    OVERLAPPED range{};
    if (LockFileEx(file_, flags, 0, kLockLengthLow, kLockLengthHigh, &range)) break;
    std::chrono::duration<double> waited = std::chrono::steady_clock::now() - start;
    if (waited.count() >= timeout) {
      throw TimeoutError(fmt::format("Failed to lock file after {:0.2f} seconds", timeout));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  held_ = true;
}

FileLock::~FileLock() {
  try {
    release();
  } catch (...) {
    // A destructor cannot raise; release() called by the owner reports it.
  }
}

void FileLock::commit() { FlushFileBuffers(file_); }

void FileLock::release() {
  if (!held_) return;
  held_ = false;
  OVERLAPPED range{};
  if (!UnlockFileEx(file_, 0, kLockLengthLow, kLockLengthHigh, &range)) {
    throw_last_error("UnlockFileEx");
  }
}

std::optional<ProcessEntry> get_process(const std::string& process_name, long session_id) {
  std::string wanted = ascii_lower(process_name);
  Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) throw_last_error("CreateToolhelp32Snapshot");
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL ok = Process32FirstW(snapshot.get(), &entry); ok;
       ok = Process32NextW(snapshot.get(), &entry)) {
    if (ascii_lower(to_utf8(entry.szExeFile)) != wanted) continue;
    DWORD session = 0;
    // Processes whose details are refused are skipped.
    if (!ProcessIdToSessionId(entry.th32ProcessID, &session)) continue;
    if (static_cast<long>(session) != session_id) continue;
    return ProcessEntry{entry.th32ProcessID, to_utf8(entry.szExeFile), session};
  }
  return std::nullopt;
}

HANDLE get_process_user_token(unsigned long process_id, bool duplicate) {
  Handle process(OpenProcess(MAXIMUM_ALLOWED, FALSE, process_id));
  if (!process) throw_last_error("OpenProcess");
  HANDLE token = nullptr;
  if (!OpenProcessToken(process.get(), MAXIMUM_ALLOWED, &token)) {
    throw_last_error("OpenProcessToken");
  }
  Handle owned(token);
  if (!duplicate) return owned.release();
  HANDLE copy = nullptr;
  if (!DuplicateTokenEx(token, 0, nullptr, SecurityDelegation, TokenPrimary, &copy)) {
    throw_last_error("DuplicateTokenEx");
  }
  return copy;
}

PROCESS_INFORMATION platform_create_process(ProcessStart& start) {
  std::wstring command_line = start.command_line;
  std::wstring block;
  LPVOID environment = nullptr;
  DWORD flags = start.creation_flags;
  if (start.environment) {
    block = environment_block(*start.environment);
    environment = block.data();
    flags |= CREATE_UNICODE_ENVIRONMENT;
  }
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(start.application ? start.application->c_str() : nullptr, command_line.data(),
                      nullptr, nullptr, start.inherit_handles, flags, environment,
                      start.directory ? start.directory->c_str() : nullptr, &start.startup,
                      &info)) {
    throw_last_error("CreateProcess");
  }
  return info;
}

PROCESS_INFORMATION CreateProcess(ProcessStart& start) {
  std::optional<SessionStart> session;
  if (start.environment) session = take_session_start(*start.environment);
  if (!session) return platform_create_process(start);
  std::string name = session->token_process();
  // The desktop is checked before anything is looked up or started.
  std::wstring desktop;
  if (!session->desktop.empty()) desktop = to_wide(session_desktop(session->desktop));
  auto process = get_process(name, session->session_id);
  if (!process) {
    throw RuntimeError(fmt::format("Failed to find '{}' in session {}", name, session->session_id));
  }
  Handle token(get_process_user_token(process->pid, true));
  // A fresh startup information with everything set in the given one except
  // the attribute list (not part of STARTUPINFOW itself).
  STARTUPINFOW startup = start.startup;
  startup.cb = sizeof startup;
  if (!desktop.empty()) startup.lpDesktop = desktop.data();
  LPVOID block = nullptr;
  if (!CreateEnvironmentBlock(&block, token.get(), FALSE)) {
    throw_last_error("CreateEnvironmentBlock");
  }
  std::wstring command_line = start.command_line;
  PROCESS_INFORMATION info{};
  BOOL ok = CreateProcessAsUserW(
      token.get(), start.application ? start.application->c_str() : nullptr, command_line.data(),
      nullptr, nullptr, start.inherit_handles, start.creation_flags | CREATE_UNICODE_ENVIRONMENT,
      block, start.directory ? start.directory->c_str() : nullptr, &startup, &info);
  DWORD error = GetLastError();
  DestroyEnvironmentBlock(block);
  if (!ok) throw_win_error("CreateProcessAsUser", error);
  return info;
}

PROCESS_INFORMATION create_process(ProcessStart& start) {
  return session_start_installed ? CreateProcess(start) : platform_create_process(start);
}

void patch_create_process() { session_start_installed = true; }

}  // namespace zorv::win32
