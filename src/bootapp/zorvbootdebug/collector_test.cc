#include "bootapp/zorvbootdebug/collector.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "foundation/coding/json.h"
#include "foundation/errors.h"
#include "foundation/test_support/python_oracle.h"
#include "foundation/test_support/temp_tree.h"

namespace zorv::bootapp::bootdebug {
namespace {

// Canned tool output by command line ("tool arg ..."); records every call.
class FakeCommands : public Commands {
 public:
  std::map<std::string, std::string> outputs;
  std::map<std::string, bool> results;
  std::vector<std::string> calls;

  std::string output(const std::vector<std::string>& argv) override {
    calls.push_back(joined(argv));
    auto it = outputs.find(calls.back());
    return it == outputs.end() ? "" : it->second;
  }
  bool success(const std::vector<std::string>& argv) override {
    calls.push_back(joined(argv));
    auto it = results.find(calls.back());
    return it != results.end() && it->second;
  }
  static std::string joined(const std::vector<std::string>& argv) {
    std::string out;
    for (const auto& a : argv) out += (out.empty() ? "" : " ") + a;
    return out;
  }
};

TEST(ExcerptLevelsTest, ReadsListsRangesAndModes) {
  struct Case {
    std::optional<std::string> text;
    std::string mode, journal, kernel;
  };
  const Case cases[] = {
      {"3,4", "short", "3..4", "3,4"},        {"5,3", "short", "3..5", "5,3"},
      {"1..5", "short", "1..5", "1,2,3,4,5"}, {" 2, x, 6 ", "short", "2..6", "2,6"},
      {std::nullopt, "short", "2..4", "3,4"}, {std::nullopt, "full", "0..7", "0,1,2,3,4,5,6,7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.value_or("(none)") + " " + c.mode);
    auto levels = excerpt_levels(c.text, c.mode);
    EXPECT_EQ(levels.journal_range, c.journal);
    EXPECT_EQ(levels.kernel_list, c.kernel);
  }
  for (const char* bad : {"x,y", "", "5..3", "a..4"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(excerpt_levels(std::string(bad), "short"), ValueError);
  }
}

struct Fixture {
  test_support::TempTree tree;
  FakeCommands commands;
  Paths paths;
  Fixture() {
    paths.work_dir = tree.path("work");
    paths.sys_class_net = tree.path("net");
    paths.sys_block = tree.path("block");
    paths.dev_disk_by_id = tree.path("by-id");
    paths.proc_meminfo = tree.write("meminfo",
                                    "MemTotal:       16000 kB\nMemFree: 1 kB\n"
                                    "MemAvailable:    6000 kB\n");
    paths.proc_cmdline = tree.write("cmdline", "  hn=pc1 quiet \n");
    paths.firmware_efi = tree.path("efi");
    std::filesystem::create_directories(paths.work_dir + "/logs");
  }
  void interface(const std::string& name, const std::string& type, bool device,
                 const std::string& driver = "", bool wireless = false) {
    const std::string dir = "net/" + name;
    tree.write(dir + "/type", type + "\n");
    tree.write(dir + "/operstate", "up\n");
    tree.write(dir + "/address", "52:54:00:12:34:56\n");
    if (wireless) std::filesystem::create_directories(tree.path(dir + "/wireless"));
    if (!device) return;
    tree.write(dir + "/device/modalias", "virtio:d00000001v00001AF4\n");
    if (!driver.empty()) {
      std::filesystem::create_directories(tree.path("bus/drivers/" + driver));
      std::filesystem::create_symlink(tree.path("bus/drivers/" + driver),
                                      tree.path(dir + "/device/driver"));
    }
  }
};

TEST(CollectorTest, ServiceStatusFromBothQueries) {
  Fixture f;
  struct Case {
    std::string active, failed, want;
  };
  const Case cases[] = {{"active", "active", "running"},       {"inactive", "inactive", "inactive"},
                        {"failed", "failed", "failed"},        {"activating", "", "activating"},
                        {"deactivating", "x", "deactivating"}, {"garbage", "", "unknown"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.active + "/" + c.failed);
    f.commands.outputs["systemctl is-active zorv"] = c.active;
    f.commands.outputs["systemctl is-failed zorv"] = c.failed;
    Collector collector(f.commands, f.paths, {{"3..4", "3,4"}, 2, true}, "3.11.2");
    Map services = collector.services(" zorv ,");
    EXPECT_EQ(services["zorv"].as_map()["status"].str(), c.want);
  }
}

TEST(CollectorTest, JournalExcerptsAndRawLogs) {
  Fixture f;
  f.commands.outputs["journalctl -u zorv -b --no-pager"] = "l1\nl2\nl3\n";
  f.commands.outputs["journalctl -u zorv -b -p 3..4 --no-pager"] = "e1\ne2\ne3";
  Collector collector(f.commands, f.paths, {{"3..4", "3,4"}, 2, true}, "3.11.2");
  Map services = collector.services("zorv,systemd-networkd");
  EXPECT_EQ(services["zorv"].as_map()["log_excerpt"], Value::list({"e2", "e3"}));
  EXPECT_EQ(services["systemd-networkd"].as_map()["log_excerpt"], Value::list());
  EXPECT_EQ(f.tree.read("work/logs/journalctl-zorv.log"), "l1\nl2\nl3\n");
  EXPECT_FALSE(std::filesystem::exists(f.tree.path("work/logs/journalctl-systemd-networkd.log")));

  // Without a filtered journal the raw one gives the excerpt; 0 takes all.
  f.commands.outputs.erase("journalctl -u zorv -b -p 3..4 --no-pager");
  Collector all(f.commands, f.paths, {{"3..4", "3,4"}, 0, true}, "3.11.2");
  EXPECT_EQ(all.services("zorv")["zorv"].as_map()["log_excerpt"], Value::list({"l1", "l2", "l3"}));

  try {
    collector.services("zorv,foo,bar");
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "Invalid service(s): foo, bar");
  }
}

TEST(CollectorTest, PhysicalEthernetInterfacesWithDrivers) {
  Fixture f;
  f.interface("eth0", "1", true, "virtio_net");
  f.interface("eth1", "1", true);  // no driver
  f.interface("lo", "772", false);
  f.interface("wlan0", "1", true, "iwlwifi", true);
  f.interface("dummy0", "1", false);           // virtual: no device
  f.interface("ib0", "32", true, "ib_ipoib");  // not Ethernet
  f.commands.outputs["lsmod"] = "Module Size Used by\nvirtio_net 1 0\n\n";
  f.commands.outputs["ip -o -f inet addr show eth0"] =
      "2: eth0    inet 192.0.2.10/24 brd 192.0.2.255 scope global eth0\n"
      "2: eth0    inet 198.51.100.7/32 scope global eth0";
  f.commands.outputs["dmesg"] = "[1] VIRTIO_NET ready\n[2] other\n[3] virtio_net: link up";
  f.commands.outputs["dmesg --level=3,4 --color=never"] = "[3] virtio_net: link up\n[4] x";
  Collector collector(f.commands, f.paths, {{"3..4", "3,4"}, 30, true}, "3.11.2");
  std::vector<Value> got = collector.interfaces();
  ASSERT_EQ(got.size(), 2u);
  std::map<std::string, Map> by_name;
  for (auto& v : got) by_name[v.as_map()["name"].str()] = v.as_map();

  Map& eth0 = by_name["eth0"];
  std::vector<std::string> keys;
  for (const auto& [k, v] : eth0) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "operstate", "mac", "ips", "driver", "modalias",
                                            "loaded", "driver_log"}));
  EXPECT_EQ(eth0["operstate"].str(), "up");
  EXPECT_EQ(eth0["mac"].str(), "52:54:00:12:34:56");
  EXPECT_EQ(eth0["ips"], Value::list({"192.0.2.10", "198.51.100.7"}));
  EXPECT_EQ(eth0["driver"].str(), "virtio_net");
  EXPECT_EQ(eth0["modalias"].str(), "virtio:d00000001v00001AF4");
  EXPECT_EQ(eth0["loaded"], Value(true));
  EXPECT_EQ(eth0["driver_log"], Value::list({"[3] virtio_net: link up"}));
  EXPECT_EQ(f.tree.read("work/logs/dmesg-virtio_net.log"),
            "[1] VIRTIO_NET ready\n[3] virtio_net: link up");

  Map& eth1 = by_name["eth1"];
  EXPECT_EQ(eth1["driver"].str(), "(unclaimed)");
  EXPECT_EQ(eth1["loaded"], Value(false));
  EXPECT_TRUE(eth1["driver_log"].is_null());
  EXPECT_EQ(eth1["ips"], Value::list());
}

TEST(CollectorTest, SecretsOfTheCommandLineAreMasked) {
  struct Case {
    std::string cmdline, want;
  };
  const Case cases[] = {
      {"hn=pc1 pckey=0123456789abcdef0123456789abcdef quiet", "hn=pc1 pckey=***secret*** quiet"},
      {"PCKEY=abc otp=12345 pwh=$6$x$y", "PCKEY=***secret*** otp=***secret*** pwh=***secret***"},
      {"pckey= xpckey=1 pckey", "pckey=***secret*** xpckey=1 pckey"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmdline);
    Fixture f;
    f.paths.proc_cmdline = f.tree.write("cmdline", c.cmdline + "\n");
    Collector collector(f.commands, f.paths, {{"2..4", "3,4"}, 30, true}, "3.11.2");
    EXPECT_EQ(collector.system_env()["kernel_cmdline"].str(), c.want);
  }
}

TEST(CollectorTest, WrittenTextsCarryNoSecretOfTheCommandLine) {
  Fixture f;
  const std::string cmdline =
      f.tree.write("cmdline2", "hn=pc1 pckey=k3yk3yk3y otp=0tp pwh= quiet\n");
  EXPECT_EQ(
      without_cmdline_secrets(
          "Kernel command line: hn=pc1 pckey=k3yk3yk3y otp=0tp\nkey k3yk3yk3yk3yk3yk3y", cmdline),
      "Kernel command line: hn=pc1 pckey=***secret*** otp=***secret***\n"
      "key ***secret******secret***");
  EXPECT_EQ(without_cmdline_secrets("nothing secret", f.tree.path("missing")), "nothing secret");
}

TEST(CollectorTest, SystemRecord) {
  Fixture f;
  f.commands.outputs["uptime -p"] = "up 5 minutes";
  f.commands.outputs["ps -p 1 -o comm="] = "systemd";
  Collector collector(f.commands, f.paths, {{"2..4", "3,4"}, 30, true}, "3.11.2");
  Map env = collector.system_env();
  std::vector<std::string> keys;
  for (const auto& [k, v] : env) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"hostname", "os", "architecture", "kernel", "boot_mode",
                                            "kernel_cmdline", "python_version", "uptime",
                                            "init_system", "memory_info", "cpu_info"}));
  EXPECT_EQ(env["boot_mode"].str(), "BIOS");
  EXPECT_EQ(env["kernel_cmdline"].str(), "hn=pc1 quiet");
  EXPECT_EQ(env["uptime"].str(), "up 5 minutes");
  EXPECT_EQ(env["init_system"].str(), "systemd");
  EXPECT_EQ(env["memory_info"],
            Value::map({{"total_kb", 16000}, {"available_kb", 6000}, {"used_kb", 10000}}));
  EXPECT_EQ(env["cpu_info"].as_map()["total_cpus"],
            Value(static_cast<int64_t>(::sysconf(_SC_NPROCESSORS_ONLN))));
}

// The whole run with its command line, the report checked by the scripting
// language's json module and the archive by its zipfile module.
TEST(ZorvbootdebugMainTest, ReportAndArchiveOnAMountedStick) {
  Fixture f;
  f.interface("eth0", "1", true);
  f.commands.outputs["systemctl is-active zorv"] = "active";
  f.commands.outputs["systemctl is-failed zorv"] = "active";
  f.commands.outputs["journalctl -u zorv -b --no-pager"] = "Grüße\n";
  std::filesystem::create_directories(f.tree.path("stick"));
  const std::string stick = f.tree.path("stick");
  std::vector<std::string> args = {
      "zorvbootdebug",      "--services",        "zorv", "--copy-to-usb",
      "--no-automount-usb", "--usb-mount-point", stick};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  ASSERT_EQ(
      zorvbootdebug_main(static_cast<int>(argv.size()), argv.data(), f.commands, f.paths, "3.11.2"),
      0);
  const std::string report = f.tree.read("work/diagnostics.json");
  const std::string script = R"PY(
import json, sys, zipfile, glob
text = open(sys.argv[1], encoding="ascii").read()
data = json.loads(text)
assert json.dumps(data, indent=2, ensure_ascii=True) == text, "not the json module's form"
assert list(data) == ["timestamp", "system", "services", "network"]
assert data["services"] == {"zorv": {"status": "running", "log_excerpt": ["Grüße"]}}, data["services"]
assert data["network"]["interfaces"][0]["driver"] == "(unclaimed)"
(archive,) = glob.glob(sys.argv[2] + "/zorvbootdebug_*.zip")
with zipfile.ZipFile(archive) as z:
    assert z.testzip() is None
    names = sorted(z.namelist())
    assert names == ["diagnostics.json", "logs/", "logs/journalctl-zorv.log"], names
    assert z.getinfo("diagnostics.json").compress_type == zipfile.ZIP_DEFLATED
    assert z.read("diagnostics.json").decode() == text
print("ok", end="")
)PY";
  test_support::TempTree oracle;
  std::string script_path = oracle.write("check.py", script);
  std::string command = "/usr/bin/python3 " + script_path + " " +
                        f.tree.path("work/diagnostics.json") + " " + stick + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  char buf[4096];
  std::string out;
  while (size_t n = fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  pclose(pipe);
  EXPECT_EQ(out, "ok");
  EXPECT_NE(report.back(), '\n');
  // The stick was already mounted: it is unmounted after the copy.
  EXPECT_EQ(f.commands.calls.back(), "umount " + stick);
}

TEST(ZorvbootdebugMainTest, DisabledPartsAndUnknownServices) {
  Fixture f;
  std::filesystem::remove_all(f.paths.work_dir);
  std::vector<std::string> args = {"zorvbootdebug", "--no-network", "--no-services"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  ASSERT_EQ(zorvbootdebug_main(3, argv.data(), f.commands, f.paths, "3.11.2"), 0);
  EXPECT_FALSE(std::filesystem::exists(f.paths.work_dir + "/logs"));
  Value report = coding::json_decode(f.tree.read("work/diagnostics.json"));
  EXPECT_EQ(report.as_map()["services"], Value::map());
  EXPECT_EQ(report.as_map()["network"], Value::map({{"interfaces", Value::list()}}));

  args = {"zorvbootdebug", "--no-network", "--services", "zorv,foo"};
  argv.clear();
  for (auto& a : args) argv.push_back(a.data());
  ASSERT_EQ(zorvbootdebug_main(4, argv.data(), f.commands, f.paths, "3.11.2"), 0);
  report = coding::json_decode(f.tree.read("work/diagnostics.json"));
  EXPECT_EQ(report.as_map()["services"], Value::map());

  args = {"zorvbootdebug", "--excerpt-mode", "long"};
  argv.clear();
  for (auto& a : args) argv.push_back(a.data());
  EXPECT_EQ(zorvbootdebug_main(3, argv.data(), f.commands, f.paths, "3.11.2"), 2);
  args = {"zorvbootdebug", "--excerpt-level", "x"};
  argv.clear();
  for (auto& a : args) argv.push_back(a.data());
  EXPECT_THROW(zorvbootdebug_main(3, argv.data(), f.commands, f.paths, "3.11.2"), ValueError);
}

}  // namespace
}  // namespace zorv::bootapp::bootdebug
