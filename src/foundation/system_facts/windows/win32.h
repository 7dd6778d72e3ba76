// Small helpers of the Windows variants over the Win32 interface: UTF-8 and
// UTF-16 conversion, platform errors as OSError carrying the Windows error
// code, and an owning handle. Safe from any thread.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace zorv::win32 {

std::wstring to_wide(std::string_view text);
std::string to_utf8(std::wstring_view text);

// The system's text for a Windows error code (without the final line break).
std::string error_text(DWORD code);
// Throws OSError(code, "[WinError {code}] {call}: {text}"), as the platform
// errors of the scripting interface read.
[[noreturn]] void throw_win_error(std::string_view call, DWORD code);
// throw_win_error with GetLastError().
[[noreturn]] void throw_last_error(std::string_view call);

// Closes its handle once (CloseHandle), unless released.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(Handle&& o) noexcept : h_(o.release()) {}
  Handle& operator=(Handle&& o) noexcept;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  HANDLE release();
  void reset(HANDLE h = nullptr);

 private:
  HANDLE h_ = nullptr;
};

// The computer name (GetComputerName) as the platform reports it.
std::string computer_name();

}  // namespace zorv::win32
