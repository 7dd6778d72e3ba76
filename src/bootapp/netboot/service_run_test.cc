#include <gtest/gtest.h>
#include <sys/stat.h>

#include <tuple>

#include "bootapp/netboot/boot_tls.h"
#include "bootapp/netboot/flow_state.h"
#include "bootapp/netboot/product_depot.h"
#include "bootapp/netboot/setup_run.h"
#include "foundation/errors.h"
#include "foundation/test_support/temp_tree.h"
#include "service/client/service_client.h"

namespace zorv::bootapp {
namespace {

void fill_parameter_state(MapFlowState& state) {
  for (auto [name, value] : std::initializer_list<std::pair<const char*, const char*>>{
           {"ipaddress", "192.0.2.10"},
           {"netmask", "255.255.255.0"},
           {"gateway", "192.0.2.1"},
           {"hostname", "pc7"},
           {"fqdn", "pc7.example.org"},
           {"pckey", "0123abcd"},
           {"nextserver", "https://cfg:4447"},
           {"domain", "example.org"},
           {"productId", "win10"},
           {"softwareLicenseKey", "LIC-1"}})
    state.set(name, Value(value));
  state.set("product", Value::map({{"id", "win10"},
                                   {"licenseRequired", true},
                                   {"changelog", "old news"},
                                   {"description", "two\r\nlines\nclient_key=evil"},
                                   {"advice", Value()}}));
  state.set("productProperties", Value::map({{"ProductKey", "LIC-1"}, {"lang", "de"}}));
  state.set("networkConfig", Value::map({{"depotId", "depot1"}}));
  state.set("generalConfig", Value::map({{"Some.Config", Value::list({"a", "b"})}}));
}

TEST(ParameterFilesTest, LinesFilesAndModes) {
  MapFlowState state;
  fill_parameter_state(state);
  std::vector<std::string> lines = getConfigValues(state);
  std::vector<std::string> expected = {
      "ipaddress=192.0.2.10", "netmask=255.255.255.0", "defaultgateway=192.0.2.1", "hostname=pc7",
      "pcname=pc7", "fqdn=pc7.example.org", "client_id=pc7.example.org", "client_key=0123abcd",
      "bootserver=https://cfg:4447", "depottftp=https://cfg:4447",
      "service_address=https://cfg:4447", "dnsdomain=example.org", "productid=win10", "id=win10",
      "licenserequired=True",
      // A value's line breaks never make lines of their own.
      "description=two\\r\\nlines\\nclient_key=evil", "advice=None", "lang=de", "depotid=depot1",
      "some.config=['a', 'b']"};
  EXPECT_EQ(lines, expected);

  test_support::TempTree tree;
  // Files that were there with wider modes are written anew, owner only.
  std::string pelkin = tree.write("pelkin.in", "old\n");
  std::string sysconf = tree.write("sysconf.ini", "old\n");
  ::chmod(pelkin.c_str(), 0644);
  ::chmod(sysconf.c_str(), 0666);
  write_parameter_files(state, pelkin, sysconf);
  std::string joined;
  for (const std::string& line : expected) joined += line + "\n";
  EXPECT_EQ(tree.read("pelkin.in"), joined + "productkey=LIC-1\nPCKEY=0123abcd\n");
  EXPECT_EQ(tree.read("sysconf.ini"), "[General]\n" + joined + "\n");
  for (const std::string& path : {pelkin, sysconf}) {
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << path;
  }
}

TEST(RcloneConfigTest, SchemesPasswordAndControlCharacters) {
  EXPECT_EQ(rclone_config("webdavs://d.example.org/zorv_depot", "pc7.example.org", "Ob-sc_ured"),
            "[zorv_depot]\ntype = webdav\nurl = https://d.example.org/zorv_depot\nvendor = other\n"
            "user = pc7.example.org\npass = Ob-sc_ured\n");
  EXPECT_EQ(rclone_config("webdav://d.example.org:80/depot", "c", "x"),
            "[zorv_depot]\ntype = webdav\nurl = http://d.example.org:80/depot\nvendor = "
            "other\nuser = c\npass = x\n");
  for (auto [url, user, pass] :
       std::initializer_list<std::tuple<const char*, const char*, const char*>>{
           {"webdavs://d/x\nbearer_token_command = sh", "c", "x"},
           {"webdavs://d/x", "c\r\npass = x", "x"},
           {"webdavs://d/\x01x", "c", "x"},
           {"webdavs://d/x", "c", "x\nbearer_token_command = sh"}}) {
    EXPECT_THROW(rclone_config(url, user, pass), ValueError) << url;
  }
}

TEST(SetupScriptNameTest, BelowTmpOnly) {
  EXPECT_EQ(local_script_path("setup.py"), "/tmp/setup.py");
  EXPECT_EQ(local_script_path("win10/setup.sh"), "/tmp/win10/setup.sh");
  for (const char* bad : {"/etc/cron.d/x", "../etc/x.sh", "a/../../x.sh", "..", ""}) {
    try {
      local_script_path(bad);
      ADD_FAILURE() << bad;
    } catch (const RuntimeError& e) {
      EXPECT_STREQ(e.what(), "Invalid setup script name") << bad;
    }
  }
}

TEST(ConfigWriteBackTest, KernelKeysAgainstConfigs) {
  MapFlowState state;
  Map cmdline{{"quiet", ""}, {"foo", "a, b"},  {"same", "a, b"}, {"bar", ""},
              {"pwh", "x"},  {"unknown", "1"}, {"ff", "y"}};
  state.set("cmdline", Value(cmdline));
  const std::string p = "netboot.linux-bootimage.cmdline.";
  state.set("configStates", Value::map({{p + "foo", Value::list({"x"})},
                                        {p + "same", Value::list({"a", "b"})},
                                        {p + "bar", Value::list({false})},
                                        {p + "pwh", Value::list({"old"})},
                                        {p + "ff", Value::list({"old"})}}));
  std::vector<ConfigWriteBack> out = config_write_back(state);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].configId, p + "foo");
  EXPECT_EQ(out[0].values, (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(out[0].flag);
  EXPECT_EQ(out[1].configId, p + "bar");
  EXPECT_TRUE(out[1].flag);
}

}  // namespace
}  // namespace zorv::bootapp

namespace zorv::bootapp {
namespace {

// The default build verifies; only the accept-any setting relaxes each of
// the flow's HTTPS users.
TEST(BootTlsTest, VerifiesUnlessTheImageAcceptsAnyCertificate) {
  EXPECT_EQ(boot_tls(), BootTls::kVerify);
  for (BootTls tls : {BootTls::kVerify, BootTls::kAcceptAny}) {
    bool any = tls == BootTls::kAcceptAny;
    SCOPED_TRACE(any);
    service::ServiceClientOptions client;
    apply_boot_tls(client, tls);
    EXPECT_EQ(client.verify,
              any ? std::vector<std::string>{"accept_all"} : std::vector<std::string>{});
    Map repository{{"username", "pc7"}};
    apply_boot_tls(repository, tls);
    EXPECT_EQ(Value(repository),
              any ? Value::map({{"username", "pc7"}, {"verifyservercert", false}})
                  : Value::map({{"username", "pc7"}}));
    std::vector<std::string> mount = {"rclone", "mount", "--daemon", "zorv_depot:.", "/mnt/zorv"};
    if (any) mount.insert(mount.begin() + 3, "--no-check-certificate");
    EXPECT_EQ(rclone_mount_argv("/mnt/zorv", tls), mount);
    std::vector<std::string> wget = {"wget", "--quiet", "-O", "/tmp/t", "--", "https://h/-x"};
    if (any) wget.insert(wget.begin() + 2, "--no-check-certificate");
    EXPECT_EQ(wget_argv("https://h/-x", "/tmp/t", tls), wget);
  }
}

}  // namespace
}  // namespace zorv::bootapp
