#include "foundation/system_facts/windows/win32.h"

#include <fmt/format.h>

#include "foundation/errors.h"

namespace zorv::win32 {

std::wstring to_wide(std::string_view text) {
  if (text.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string to_utf8(std::wstring_view text) {
  if (text.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

std::string error_text(DWORD code) {
  wchar_t* buffer = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = n ? to_utf8(std::wstring_view(buffer, n)) : "Unknown error";
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

void throw_win_error(std::string_view call, DWORD code) {
  throw OSError(static_cast<int>(code),
                fmt::format("[WinError {}] {}: {}", code, call, error_text(code)));
}

void throw_last_error(std::string_view call) { throw_win_error(call, GetLastError()); }

Handle& Handle::operator=(Handle&& o) noexcept {
  if (this != &o) reset(o.release());
  return *this;
}

HANDLE Handle::release() {
  HANDLE h = h_;
  h_ = nullptr;
  return h;
}

void Handle::reset(HANDLE h) {
  if (*this) CloseHandle(h_);
  h_ = h;
}

std::string computer_name() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1];
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  if (!GetComputerNameW(name, &size)) throw_last_error("GetComputerName");
  return to_utf8(std::wstring_view(name, size));
}

}  // namespace zorv::win32
