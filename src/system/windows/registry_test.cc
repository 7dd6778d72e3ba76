// Runs under Wine: registry reads and writes in both views, access lists.
#include "system/windows/registry.h"

#include <gtest/gtest.h>

#include "foundation/errors.h"

namespace zorv::system::win {
namespace {

const char kKey[] = "Software\\zorv-tests\\registry";

TEST(WinRegistryTest, ValuesAreTypedByWhatIsWritten) {
  struct Case {
    const char* name;
    RegistryInput value;
    DWORD type;
    RegistryData back;
  };
  const Case cases[] = {
      {"dword-max", int64_t{4294967295LL}, REG_DWORD, uint64_t{4294967295ULL}},
      {"qword", int64_t{4294967296LL}, REG_QWORD, uint64_t{4294967296ULL}},
      {"text-one", std::string("1"), REG_SZ, std::string("1")},
      {"flag", true, REG_DWORD, uint64_t{1}},
      {"unicode",
       std::string("Gr\xC3\xBC\xC3\x9F"
                   "e"),
       REG_SZ,
       std::string("Gr\xC3\xBC\xC3\x9F"
                   "e")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setRegistryValue(HKEY_CURRENT_USER, kKey, c.name, c.value);
    EXPECT_EQ(getRegistryValueType(HKEY_CURRENT_USER, kKey, c.name), c.type);
    EXPECT_EQ(getRegistryValue(HKEY_CURRENT_USER, kKey, c.name), c.back);
  }
  RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\zorv-tests");
}

TEST(WinRegistryTest, ViewsKeepTheirOwnValuesAndMissingOnesRaise) {
  const char key[] = "Software\\zorv-tests-views";
  setRegistryValue(HKEY_LOCAL_MACHINE, key, "v", std::string("64"), "64bit");
  setRegistryValue(HKEY_LOCAL_MACHINE, key, "v", std::string("32"), "32bit");
  EXPECT_EQ(getRegistryValue(HKEY_LOCAL_MACHINE, key, "v", "64bit"),
            RegistryData(std::string("64")));
  EXPECT_EQ(getRegistryValue(HKEY_LOCAL_MACHINE, key, "v", "32bit"),
            RegistryData(std::string("32")));
  // A 64-bit program's own view is the 64-bit one.
  EXPECT_EQ(getRegistryValue(HKEY_LOCAL_MACHINE, key, "v"), RegistryData(std::string("64")));
  try {
    (void)getRegistryValue(HKEY_LOCAL_MACHINE, key, "missing");
    FAIL() << "no error";
  } catch (const OSError& e) {
    EXPECT_EQ(e.error_number(), ERROR_FILE_NOT_FOUND);
  }
  RegDeleteKeyExW(HKEY_LOCAL_MACHINE, L"Software\\zorv-tests-views", KEY_WOW64_64KEY, 0);
  RegDeleteKeyExW(HKEY_LOCAL_MACHINE, L"Software\\zorv-tests-views", KEY_WOW64_32KEY, 0);
  createRegistryKey(HKEY_CURRENT_USER, "Software\\zorv-tests-created");
  HKEY h = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\zorv-tests-created", 0, KEY_READ, &h),
            ERROR_SUCCESS);
  RegCloseKey(h);
  RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\zorv-tests-created");
}

TEST(WinRegistryTest, ProgramFilesAndPrivileges) {
  std::string dir = getProgramFilesDir();
  EXPECT_NE(dir.find("Program Files"), std::string::npos) << dir;
  EXPECT_NO_THROW(adjustPrivilege("SeShutdownPrivilege", true));
  EXPECT_NO_THROW(adjustPrivilege("SeShutdownPrivilege", false));
  EXPECT_THROW(adjustPrivilege("SeNoSuchPrivilege"), OSError);
}

TEST(WinAclTest, CopiesEntriesByTypeWithoutInheritanceFlags) {
  SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
  PSID everyone = nullptr;
  ASSERT_TRUE(
      AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone));
  alignas(8) char src_buffer[512], dest_buffer[1024];
  auto* src = reinterpret_cast<PACL>(src_buffer);
  auto* dest = reinterpret_cast<PACL>(dest_buffer);
  ASSERT_TRUE(InitializeAcl(src, sizeof src_buffer, ACL_REVISION));
  ASSERT_TRUE(InitializeAcl(dest, sizeof dest_buffer, ACL_REVISION));
  ASSERT_TRUE(
      AddAccessAllowedAceEx(src, ACL_REVISION, CONTAINER_INHERIT_ACE, GENERIC_READ, everyone));
  ASSERT_TRUE(AddAccessDeniedAce(src, ACL_REVISION, GENERIC_WRITE, everyone));
  ASSERT_TRUE(AddAuditAccessAce(src, ACL_REVISION, GENERIC_ALL, everyone, TRUE, FALSE));
  EXPECT_EQ(copyACL(src, dest), 3u);
  ACL_SIZE_INFORMATION info{};
  ASSERT_TRUE(GetAclInformation(dest, &info, sizeof info, AclSizeInformation));
  ASSERT_EQ(info.AceCount, 3u);
  void* ace = nullptr;
  ASSERT_TRUE(GetAce(dest, 0, &ace));
  EXPECT_EQ(static_cast<ACE_HEADER*>(ace)->AceType, ACCESS_ALLOWED_ACE_TYPE);
  EXPECT_EQ(static_cast<ACE_HEADER*>(ace)->AceFlags, 0);
  EXPECT_EQ(static_cast<ACCESS_ALLOWED_ACE*>(ace)->Mask, static_cast<DWORD>(GENERIC_READ));
  ASSERT_TRUE(GetAce(dest, 1, &ace));
  EXPECT_EQ(static_cast<ACE_HEADER*>(ace)->AceType, ACCESS_DENIED_ACE_TYPE);
  ASSERT_TRUE(GetAce(dest, 2, &ace));
  EXPECT_EQ(static_cast<ACE_HEADER*>(ace)->AceType, SYSTEM_AUDIT_ACE_TYPE);
  EXPECT_EQ(static_cast<ACE_HEADER*>(ace)->AceFlags,
            SUCCESSFUL_ACCESS_ACE_FLAG | FAILED_ACCESS_ACE_FLAG);
  FreeSid(everyone);
}

}  // namespace
}  // namespace zorv::system::win
