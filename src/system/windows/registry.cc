#include "system/windows/registry.h"

#include <algorithm>
#include <cstring>

#include "foundation/errors.h"
#include "foundation/system_facts/windows/win32.h"
#include "system/win/accounts.h"
#include "system/win/log.h"

namespace zorv::system::win {

using win32::Handle;
using win32::throw_last_error;
using win32::throw_win_error;
using win32::to_utf8;
using win32::to_wide;

namespace {

struct Key {
  HKEY h = nullptr;
  ~Key() {
    if (h) RegCloseKey(h);
  }
};

void open_key(HKEY root, const std::string& sub, REGSAM access, Key& key) {
  LONG rc = RegOpenKeyExW(root, to_wide(sub).c_str(), 0, access, &key.h);
  if (rc != ERROR_SUCCESS) throw_win_error("RegOpenKeyEx", static_cast<DWORD>(rc));
}

std::vector<unsigned char> query(HKEY key, const std::string& name, DWORD& type) {
  std::wstring wname = to_wide(name);
  DWORD size = 0;
  LONG rc = RegQueryValueExW(key, wname.c_str(), nullptr, &type, nullptr, &size);
  if (rc != ERROR_SUCCESS) throw_win_error("RegQueryValueEx", static_cast<DWORD>(rc));
  std::vector<unsigned char> data(size + 2 * sizeof(wchar_t));
  rc = RegQueryValueExW(key, wname.c_str(), nullptr, &type, data.data(), &size);
  if (rc != ERROR_SUCCESS) throw_win_error("RegQueryValueEx", static_cast<DWORD>(rc));
  data.resize(size);
  return data;
}

std::wstring wide_of(const std::vector<unsigned char>& data) {
  std::wstring text(reinterpret_cast<const wchar_t*>(data.data()), data.size() / sizeof(wchar_t));
  return text;
}

}  // namespace

RegistryData getRegistryValue(HKEY key, const std::string& subKey, const std::string& valueName,
                              const std::string& view) {
  Key k;
  open_key(key, subKey, KEY_READ | registry_view_flags(view), k);
  DWORD type = 0;
  auto data = query(k.h, valueName, type);
  switch (type) {
    case REG_DWORD: {
      uint32_t v = 0;
      std::memcpy(&v, data.data(), std::min<size_t>(4, data.size()));
      return uint64_t{v};
    }
    case REG_QWORD: {
      uint64_t v = 0;
      std::memcpy(&v, data.data(), std::min<size_t>(8, data.size()));
      return v;
    }
    case REG_SZ:
    case REG_EXPAND_SZ: {
      std::wstring text = wide_of(data);
      if (auto nul = text.find(L'\0'); nul != std::wstring::npos) text.resize(nul);
      return to_utf8(text);
    }
    case REG_MULTI_SZ: {
      std::vector<std::string> list;
      std::wstring text = wide_of(data);
      size_t start = 0;
      while (start < text.size() && text[start] != L'\0') {
        size_t end = text.find(L'\0', start);
        if (end == std::wstring::npos) end = text.size();
        list.push_back(to_utf8(std::wstring_view(text).substr(start, end - start)));
        start = end + 1;
      }
      return list;
    }
    default:
      return data;
  }
}

DWORD getRegistryValueType(HKEY key, const std::string& subKey, const std::string& valueName,
                           const std::string& view) {
  Key k;
  open_key(key, subKey, KEY_READ | registry_view_flags(view), k);
  DWORD type = 0;
  (void)query(k.h, valueName, type);
  return type;
}

void setRegistryValue(HKEY key, const std::string& subKey, const std::string& valueName,
                      const RegistryInput& value, const std::string& view) {
  Key k;
  LONG rc = RegCreateKeyExW(key, to_wide(subKey).c_str(), 0, nullptr, 0,
                            KEY_WRITE | registry_view_flags(view), nullptr, &k.h, nullptr);
  if (rc != ERROR_SUCCESS) throw_win_error("RegCreateKeyEx", static_cast<DWORD>(rc));
  std::wstring name = to_wide(valueName);
  if (std::holds_alternative<std::string>(value)) {
    std::wstring text = to_wide(std::get<std::string>(value));
    rc = RegSetValueExW(k.h, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  } else {
    int64_t number =
        std::holds_alternative<bool>(value) ? std::get<bool>(value) : std::get<int64_t>(value);
    if (registry_type_for_integer(number) == RegistryType::kQword) {
      uint64_t q = static_cast<uint64_t>(number);
      rc = RegSetValueExW(k.h, name.c_str(), 0, REG_QWORD, reinterpret_cast<const BYTE*>(&q), 8);
    } else {
      uint32_t d = static_cast<uint32_t>(number);
      rc = RegSetValueExW(k.h, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&d), 4);
    }
  }
  if (rc != ERROR_SUCCESS) throw_win_error("RegSetValueEx", static_cast<DWORD>(rc));
}

void createRegistryKey(HKEY key, const std::string& subKey) {
  Key k;
  LONG rc = RegCreateKeyExW(key, to_wide(subKey).c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k.h,
                            nullptr);
  if (rc != ERROR_SUCCESS) throw_win_error("RegCreateKeyEx", static_cast<DWORD>(rc));
}

std::string getProgramFilesDir() {
  auto data = getRegistryValue(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion",
                               "ProgramFilesDir");
  if (auto* text = std::get_if<std::string>(&data)) return *text;
  throw TypeError("ProgramFilesDir is not a text");
}

void adjustPrivilege(const std::string& priv, bool enable) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) {
    throw_last_error("OpenProcessToken");
  }
  Handle owned(token);
  LUID luid{};
  if (!LookupPrivilegeValueW(nullptr, to_wide(priv).c_str(), &luid)) {
    throw_last_error("LookupPrivilegeValue");
  }
  TOKEN_PRIVILEGES tp{};
  tp.PrivilegeCount = 1;
  tp.Privileges[0].Luid = luid;
  tp.Privileges[0].Attributes = enable ? SE_PRIVILEGE_ENABLED : 0;
  if (!AdjustTokenPrivileges(token, FALSE, &tp, 0, nullptr, nullptr)) {
    throw_last_error("AdjustTokenPrivileges");
  }
}

unsigned copyACL(PACL src, PACL dest) {
  ACL_SIZE_INFORMATION info{};
  if (!GetAclInformation(src, &info, sizeof info, AclSizeInformation)) {
    throw_last_error("GetAclInformation");
  }
  DWORD revision = src->AclRevision;
  log(LogLevel::kTrace, "copyACL: ace count is {}", info.AceCount);
  for (DWORD i = 0; i < info.AceCount; ++i) {
    log(LogLevel::kTrace, "copyACL: processing ace #{}", i);
    void* ace = nullptr;
    if (!GetAce(src, i, &ace)) throw_last_error("GetAce");
    auto* header = static_cast<ACE_HEADER*>(ace);
    log(LogLevel::kTrace, "copyACL: ace: type {} flags {} size {}", header->AceType,
        header->AceFlags, header->AceSize);
    BOOL ok = TRUE;
    switch (header->AceType) {
      case ACCESS_ALLOWED_ACE_TYPE: {
        auto* a = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        ok = AddAccessAllowedAce(dest, revision, a->Mask, &a->SidStart);
        break;
      }
      case ACCESS_DENIED_ACE_TYPE: {
        auto* a = static_cast<ACCESS_DENIED_ACE*>(ace);
        ok = AddAccessDeniedAce(dest, revision, a->Mask, &a->SidStart);
        break;
      }
      case SYSTEM_AUDIT_ACE_TYPE: {
        auto* a = static_cast<SYSTEM_AUDIT_ACE*>(ace);
        ok = AddAuditAccessAce(dest, revision, a->Mask, &a->SidStart, TRUE, TRUE);
        break;
      }
      case ACCESS_ALLOWED_OBJECT_ACE_TYPE:
      case ACCESS_DENIED_OBJECT_ACE_TYPE:
      case SYSTEM_AUDIT_OBJECT_ACE_TYPE: {
        auto* a = static_cast<ACCESS_ALLOWED_OBJECT_ACE*>(ace);
        // The object types are present only when their flags say so; the
        // SID follows whatever is present.
        auto* cursor = reinterpret_cast<unsigned char*>(&a->ObjectType);
        GUID* object_type = nullptr;
        GUID* inherited = nullptr;
        if (a->Flags & ACE_OBJECT_TYPE_PRESENT) {
          object_type = reinterpret_cast<GUID*>(cursor);
          cursor += sizeof(GUID);
        }
        if (a->Flags & ACE_INHERITED_OBJECT_TYPE_PRESENT) {
          inherited = reinterpret_cast<GUID*>(cursor);
          cursor += sizeof(GUID);
        }
        PSID sid = cursor;
        if (header->AceType == ACCESS_ALLOWED_OBJECT_ACE_TYPE) {
          ok = AddAccessAllowedObjectAce(dest, revision, header->AceFlags, a->Mask, object_type,
                                         inherited, sid);
        } else if (header->AceType == ACCESS_DENIED_OBJECT_ACE_TYPE) {
          ok = AddAccessDeniedObjectAce(dest, revision, header->AceFlags, a->Mask, object_type,
                                        inherited, sid);
        } else {
          ok = AddAuditAccessObjectAce(dest, revision, header->AceFlags, a->Mask, object_type,
                                       inherited, sid, TRUE, TRUE);
        }
        break;
      }
      default:
        break;
    }
    if (!ok) throw_last_error("AddAce");
  }
  return info.AceCount;
}

}  // namespace zorv::system::win
