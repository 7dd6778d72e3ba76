#include "windows/inf/driver_store.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "foundation/errors.h"
#include "foundation/test_support/temp_tree.h"

namespace zorv::windows {
namespace {

namespace fs = std::filesystem;
using test_support::TempTree;

TEST(RegistryTextForImport, KeepsOnlyWhatRegedImports) {
  struct Case {
    std::string text, want;
  };
  const Case cases[] = {
      // Prefix compared ignoring case, written in its own spelling.
      {"[HKEY_LOCAL_MACHINE\\System\\A]\r\n\"v\"=\"1\"\r\n\r\n",
       "[HKEY_LOCAL_MACHINE\\SYSTEM\\A]\r\n\"v\"=\"1\"\r\n\r\n"},
      // An offline hive has ControlSet001 and no CurrentControlSet.
      {"[HKEY_LOCAL_MACHINE\\SYSTEM\\currentcontrolset\\Services\\x]\r\n@=\"d\"\r\n\r\n",
       "[HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\Services\\x]\r\n@=\"d\"\r\n\r\n"},
      {"[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSetX]\r\n\r\n",
       "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSetX]\r\n\r\n"},
      // Keys outside the prefix (and the prefix key itself) go, with their values.
      {"[HKEY_LOCAL_MACHINE\\SOFTWARE\\A]\r\n\"v\"=\"1\"\r\n\r\n[HKEY_LOCAL_MACHINE\\SYSTEM\\B]"
       "\r\n\r\n",
       "[HKEY_LOCAL_MACHINE\\SYSTEM\\B]\r\n\r\n"},
      {"[HKEY_LOCAL_MACHINE\\SYSTEMX\\A]\r\n\r\n[HKEY_LOCAL_MACHINE\\SYSTEM]\r\n\"v\"="
       "\"1\"\r\n\r\n",
       ""},
      {"[HKEY_CLASSES_ROOT\\x]\r\n\"v\"=\"1\"\r\n\r\n", ""},
      // A value name with an escaped quote would vanish in reged: dropped here
      // with a log line. Escaped backslashes and quotes in data stay.
      {"[HKEY_LOCAL_MACHINE\\SYSTEM\\A]\r\n\"a\\\"b\"=\"1\"\r\n\"a\\\\b\"=\"x\\\"y\\\\\"\r\n\r\n",
       "[HKEY_LOCAL_MACHINE\\SYSTEM\\A]\r\n\"a\\\\b\"=\"x\\\"y\\\\\"\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(registry_text_for_import(c.text, "HKEY_LOCAL_MACHINE\\SYSTEM"), c.want);
  }
}

TEST(BinarySourceTest, FromMapAndBack) {
  Value map = Value::map({{"binary_type", Value("windows_driver")},
                          {"access_type", Value("depot")},
                          {"operation_type", Value("recursive_copy")},
                          {"url", Value("/drv/a")},
                          {"information", Value()}});
  BinarySource s = BinarySource::from_value(map);
  EXPECT_EQ(s.url, "/drv/a");
  EXPECT_TRUE(s.information.is_map());
  EXPECT_EQ(BinarySource::from_value(s.as_dict()), s);
  Value bad = map;
  bad.as_map().erase("url");
  EXPECT_THROW(BinarySource::from_value(bad), ValueError);
  EXPECT_THROW(BinarySource::from_value(Value("x")), ValueError);
}

Value source(const std::string& url, const Value& information, const std::string& access = "depot",
             const std::string& operation = "recursive_copy",
             const std::string& type = "windows_driver") {
  return Value::map({{"binary_type", Value(type)},
                     {"access_type", Value(access)},
                     {"operation_type", Value(operation)},
                     {"url", Value(url)},
                     {"information", information}});
}

Value inf_info(const std::string& path) { return Value::map({{"inf_file", Value(path)}}); }

std::vector<std::string> tree_of(const std::string& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    out.push_back(fs::relative(e.path(), root).string() + (e.is_directory() ? "/" : ""));
  std::sort(out.begin(), out.end());
  return out;
}

class IntegrateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_.write("depot/drv/a/x/net.inf", "inf");
    tmp_.write("depot/drv/a/x/net.sys", "sys");
    tmp_.write("depot/drv/b/b.inf", "inf b");
    tmp_.write("secret", "outside the depot");
    job_.source = tmp_.path("depot");
    job_.destination = tmp_.path("win/drivers");
    job_.product_id = "win10-x64";
    job_.client_id = "client.test.invalid";
    job_.get_sources = [this](const std::string& product, const std::string& client,
                              const std::string& arch, const std::optional<std::string>& os) {
      queries_.push_back(product + "|" + client + "|" + arch + "|" + os.value_or("None"));
      return sources_;
    };
  }
  TempTree tmp_;
  DriverIntegration job_;
  Value sources_ = Value::list();
  std::vector<std::string> queries_;
};

TEST_F(IntegrateTest, CopiesSupportedSourcesIntoNumberedDirectories) {
  sources_ = Value::list({
      source("/drv/a", inf_info("x/net.inf")),
      source("/drv/b", inf_info("b.inf"), "url"),            // not a number
      source("/drv/b", inf_info("b.inf"), "depot", "copy"),  // not a number
      source("/drv/b", inf_info("b.inf"), "depot", "recursive_copy", "other"),
      source("/drv/../../", inf_info("b.inf")),       // leaves the depot
      source("/drv/b", inf_info("../../../secret")),  // leaves the directory
      source("/drv/b", inf_info("/etc/passwd")),      // absolute
      source("/drv/./b/", Value()),                   // no INF: copied anyway
  });
  job_.os_version = "10.0";
  job_.architecture = InfArchitecture::ARM64;
  integrate_windows_drivers(job_);
  EXPECT_EQ(queries_, std::vector<std::string>{"win10-x64|client.test.invalid|arm64|10.0"});
  EXPECT_EQ(
      tree_of(tmp_.path("win")),
      (std::vector<std::string>{"drivers/", "drivers/1/", "drivers/1/x/", "drivers/1/x/net.inf",
                                "drivers/1/x/net.sys", "drivers/2/", "drivers/2/b.inf"}));
}

TEST_F(IntegrateTest, Failures) {
  sources_ = Value::list({source("/drv/a", inf_info("x/net.inf"))});
  tmp_.write("win/drivers/1/old", "");
  try {
    integrate_windows_drivers(job_);
    FAIL() << "no error";
  } catch (const OSError& e) {
    EXPECT_EQ(e.error_number(), EEXIST);
  }

  fs::remove_all(tmp_.path("win"));
  sources_ = Value::list({source("/drv/missing", inf_info("x/net.inf"))});
  try {
    integrate_windows_drivers(job_);
    FAIL() << "no error";
  } catch (const OSError& e) {
    EXPECT_EQ(e.error_number(), ENOENT);
  }

  job_.add_driver_classes_to_driver_store = std::vector<std::string>{"Net"};
  queries_.clear();
  try {
    integrate_windows_drivers(job_);
    FAIL() << "no error";
  } catch (const ValueError& e) {
    EXPECT_EQ(
        e.message(),
        "windows_base_path must be provided if add_driver_classes_to_driver_store is specified");
  }
  EXPECT_TRUE(queries_.empty());
}

TEST_F(IntegrateTest, DepotDownloadsIntoNewDirectories) {
  sources_ = Value::list({source("/drv/a", inf_info("x/net.inf")), source("drv/b", Value::map())});
  std::vector<std::pair<std::string, std::string>> downloads;
  job_.source = "depot-share";
  job_.depot = [&](const std::string& from, const std::string& to) {
    EXPECT_TRUE(fs::is_directory(to));
    EXPECT_TRUE(fs::is_empty(to));
    downloads.emplace_back(from, to);
  };
  integrate_windows_drivers(job_);
  const std::string dest = tmp_.path("win/drivers");
  EXPECT_EQ(downloads,
            (std::vector<std::pair<std::string, std::string>>{{"depot-share/drv/a", dest + "/1"},
                                                              {"depot-share/drv/b", dest + "/2"}}));
  EXPECT_THROW(integrate_windows_drivers(job_), OSError);  // "1" exists now
}

TEST(AddDriversToDriverStore, MissingInfAndClassFilter) {
  TempTree tmp;
  EXPECT_THROW(
      add_drivers_to_driver_store({tmp.path("none/x.inf")}, tmp.path("win"), InfArchitecture::X64),
      OSError);
  // An INF of another class is passed over: nothing copied, reged not run.
  tmp.write(
      "d/x.inf",
      "[Version]\nClass=Net\nClassGUID={4d36e972-e325-11ce-bfc1-08002be10318}\nProvider=P\n"
      "DriverVer=05/17/2020,1.0.0.0\n[Manufacturer]\nM=Mfg\n[Mfg]\nD=Inst,PCI\\VEN_8086&DEV_10D3\n"
      "[Inst]\n[Strings]\n");
  add_drivers_to_driver_store({tmp.path("d/x.inf")}, tmp.path("win"), InfArchitecture::X64,
                              std::vector<std::string>{"net", "Display"});
  EXPECT_FALSE(fs::exists(tmp.path("win")));
}

}  // namespace
}  // namespace zorv::windows
