// The Windows registry with an explicit 32-bit or 64-bit view, token
// privileges and access-control lists. Platform errors propagate as OSError
// carrying the Windows error code. Safe from any thread.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace zorv::system::win {

// The data of a registry value: numbers (REG_DWORD, REG_QWORD), texts
// (REG_SZ, REG_EXPAND_SZ), text lists (REG_MULTI_SZ) or bytes (others).
using RegistryData =
    std::variant<uint64_t, std::string, std::vector<std::string>, std::vector<unsigned char>>;
// What may be written: integers and flags as numbers, everything else text.
using RegistryInput = std::variant<bool, int64_t, std::string>;

RegistryData getRegistryValue(HKEY key, const std::string& subKey, const std::string& valueName,
                              const std::string& view = "sysnative");
void setRegistryValue(HKEY key, const std::string& subKey, const std::string& valueName,
                      const RegistryInput& value, const std::string& view = "sysnative");
// The registry type the value has (tests and callers that need it).
DWORD getRegistryValueType(HKEY key, const std::string& subKey, const std::string& valueName,
                           const std::string& view = "sysnative");
void createRegistryKey(HKEY key, const std::string& subKey);
std::string getProgramFilesDir();

// Enables (or disables) one privilege of the process token.
void adjustPrivilege(const std::string& priv, bool enable = true);
// Appends a copy of every entry of `src` to `dest` by type (inheritance
// flags dropped, audits of success and failure); returns src's entry count.
unsigned copyACL(PACL src, PACL dest);

}  // namespace zorv::system::win
