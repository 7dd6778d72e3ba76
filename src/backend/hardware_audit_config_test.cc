#include "backend/hardware_audit_config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "backend/extended_config_data_backend.h"
#include "backend/memory_backend.h"
#include "backend/test_stack.h"
#include "foundation/coding/json.h"
#include "foundation/model/hardware.h"
#include "system/inventory/inventory.h"

namespace zorv::backend {
namespace {

namespace fs = std::filesystem;

class HardwareAuditConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/zorv-hwaudit-test-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir = name;
    fs::create_directories(dir + "/locales");
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string write(const std::string& name, const std::string& text) {
    std::string path = dir + "/" + name;
    std::ofstream(path) << text;
    return path;
  }
  Value read(const std::string& file, Value language = Value()) {
    return read_hardware_audit_config(file, dir + "/locales", language);
  }
  // "CLASS(UI): value=UI, ..." per class of the result.
  static std::vector<std::string> summary(const Value& config) {
    std::vector<std::string> out;
    for (const Value& record : config.as_list()) {
      const Map& cls = record.as_map().at("Class").as_map();
      std::string line = cls.at("Zorv").str() + "(" + cls.at("UI").str() + "):";
      for (const Value& v : record.as_map().at("Values").as_list())
        line += " " + v.as_map().at("Zorv").str() + "=" + v.as_map().at("UI").str();
      if (cls.contains("Type") || cls.contains("Super")) line += " [Type or Super left]";
      out.push_back(line);
    }
    return out;
  }
  std::string dir;
};

const char* kRaw = R"JSON([
 {"Class": {"Type": "VIEW", "Zorv": "BASE"},
  "Values": [{"Zorv": "vendor", "Type": "varchar(50)", "Scope": "g"},
             {"Zorv": "name", "Type": "varchar(50)", "Scope": "g"}]},
 {"Class": {"Type": "VIEW", "Zorv": "BUS"},
  "Values": [{"Zorv": "busAddress", "Type": "varchar(20)", "Scope": "i"}]},
 {"Class": {"Type": "STRUCTURAL", "Zorv": "DEVICE", "Super": ["BASE"], "Linux": "[lshw]x"},
  "Values": [{"Zorv": "serial", "Type": "varchar(50)", "Scope": "i"},
             {"Zorv": "name", "Type": "varchar(100)", "Scope": "g"}]},
 {"Class": {"Type": "STRUCTURAL", "Zorv": "CARD", "Super": ["DEVICE", "BUS", "MISSING"]},
  "Values": [{"Zorv": "slot", "Type": "int", "Scope": "i"}]},
 {"Class": {"Type": "STRUCTURAL", "Zorv": "LOOP_A", "Super": ["LOOP_B"]}, "Values": []},
 {"Class": {"Type": "VIEW", "Zorv": "LOOP_B", "Super": ["LOOP_A"]}, "Values": []},
 {"Class": {"Type": "STRUCTURAL", "Zorv": "DIAMOND", "Super": ["DEVICE", "CARD"]},
  "Values": []}
])JSON";

TEST_F(HardwareAuditConfigTest, TranslationsAndInheritance) {
  std::string conf = write("hwaudit.conf", kRaw);
  write("locales/en_US",
        "; English\nDEVICE = Device\nBASE.vendor = Vendor\nno equals sign\n"
        "DEVICE.serial=Serial number\n");
  write("locales/de_DE", "DEVICE = Gerät\nBASE.vendor = Hersteller\nCARD.slot = Steckplatz\n");
  using L = std::vector<std::string>;
  const L english{
      "DEVICE(Device): vendor=Vendor name=name serial=Serial number",
      // later bases first; a missing base costs only its values
      "CARD(CARD): busAddress=busAddress vendor=Vendor name=name serial=Serial number slot=slot",
      // a diamond is no cycle; the cycle LOOP_A -> LOOP_B -> LOOP_A is left out
      "DIAMOND(DIAMOND): busAddress=busAddress vendor=Vendor name=name serial=Serial number "
      "slot=slot"};
  EXPECT_EQ(summary(read(conf)), english);
  EXPECT_EQ(summary(read(conf, Value("fr-FR"))), english);  // no file: en_US
  EXPECT_EQ(summary(read(conf, Value("de-DE"))),
            (L{"DEVICE(Gerät): vendor=Hersteller name=name serial=serial",
               "CARD(CARD): busAddress=busAddress vendor=Hersteller name=name serial=serial "
               "slot=Steckplatz",
               "DIAMOND(DIAMOND): busAddress=busAddress vendor=Hersteller name=name serial=serial "
               "slot=Steckplatz"}));
  // The derived class's own definition stands in the base's place.
  Value device = read(conf).as_list()[0];
  EXPECT_EQ(device.as_map().at("Values").as_list()[1].as_map().at("Type"), Value("varchar(100)"));
  EXPECT_EQ(device.as_map().at("Class").as_map().at("Linux"), Value("[lshw]x"));
  // Without any locale file every display name is the name.
  fs::remove_all(dir + "/locales");
  EXPECT_EQ(summary(read(conf))[0], "DEVICE(DEVICE): vendor=vendor name=name serial=serial");
}

TEST_F(HardwareAuditConfigTest, FinishedFormAndFailures) {
  const std::string finished =
      R"JSON([{"Values":[{"Zorv":"b","UI":"B"}],"Class":{"Zorv":"X","Type":"VIEW","Super":["Y"]}}])JSON";
  std::string json = write("finished.json", finished);
  EXPECT_EQ(coding::json_encode(read(json)), finished);
  EXPECT_EQ(read(dir + "/missing.json"), Value::list());
  EXPECT_EQ(read(write("broken.json", "[{")), Value::list());
  EXPECT_EQ(read(dir + "/missing.conf"), Value::list());
  EXPECT_EQ(read(write("notalist.conf", "{\"a\": 1}")), Value::list());
  // A class without name breaks the display names of the whole list.
  EXPECT_EQ(summary(read(write("partly.conf",
                               R"JSON([{"Class": {"Type": "STRUCTURAL"}, "Values": []},
                                   {"Class": {"Type": "STRUCTURAL", "Zorv": "OK"}, "Values": []}])JSON"))),
            std::vector<std::string>{});
}

// The raw form of the inventory fixture: each class takes its first values
// from a base class, redefines the first one and adds the rest.
Value raw_form(const Value& finished) {
  std::vector<Value> raw;
  for (const Value& record : finished.as_list()) {
    Map cls = record.as_map().at("Class").as_map();
    const std::vector<Value>& values = record.as_map().at("Values").as_list();
    const std::string base = cls.at("Zorv").str() + "_BASE";
    size_t half = (values.size() + 1) / 2;
    raw.push_back(
        Value::map({{"Class", Value::map({{"Type", "VIEW"}, {"Zorv", Value(base)}})},
                    {"Values", Value(std::vector<Value>(values.begin(), values.begin() + half))}}));
    std::vector<Value> own;
    if (!values.empty()) own.push_back(values[0]);
    own.insert(own.end(), values.begin() + half, values.end());
    cls.set("Type", "STRUCTURAL");
    cls.set("Super", Value::list({Value(base)}));
    raw.push_back(Value::map({{"Class", Value(cls)}, {"Values", Value(std::move(own))}}));
  }
  return Value(std::move(raw));
}

std::string inventory_data(const std::string& name) {
  const char* d = std::getenv("ZORV_TEST_DATA");
  return std::string(d ? d : "tests/data") + "/inventory/" + name;
}

std::vector<std::string> lines_of(const std::string& name) {
  std::ifstream in(inventory_data(name));
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

TEST_F(HardwareAuditConfigTest, LoadedConfigurationDrivesTheInventory) {
  std::ifstream in(inventory_data("hwaudit.json"));
  std::stringstream text;
  text << in.rdbuf();
  const Value finished = coding::parse_json(text.str());
  std::string conf = write("zorvhwaudit.conf", coding::json_encode(raw_form(finished)));
  write("locales/en_US", "NETWORK_CONTROLLER = Network controller\n");

  // Installed by the extended layer at construction, as a server stack does.
  auto store =
      std::make_shared<MemoryBackend>(Map{{"depotId", "d1.dom.tld"},
                                          {"auditHardwareConfigFile", conf},
                                          {"auditHardwareConfigLocalesDir", dir + "/locales"}});
  ExtendedConfigDataBackend stack(store);
  Value loaded = stack.call("auditHardware_getConfig");
  ASSERT_EQ(loaded.as_list().size(), finished.as_list().size());
  auto table = model::hardware_attributes(model::get_object_type("AuditHardware"));
  ASSERT_TRUE(table);
  EXPECT_TRUE(table->contains("NETWORK_CONTROLLER"));

  for (const char* machine : {"desktop", "vm"}) {
    SCOPED_TRACE(machine);
    system::inventory::Sources sources;
    sources.lshw = lines_of(std::string(machine) + "-lshw.xml");
    sources.lspci = lines_of(std::string(machine) + "-lspci.txt");
    sources.asound_root = dir + "/no-asound";
    if (std::string(machine) == "desktop") {
      sources.lsusb = lines_of("desktop-lsusb.txt");
      sources.dmidecode = lines_of("desktop-dmidecode.txt");
    }
    Value want = system::inventory::map_inventory(finished, sources);
    Value got = system::inventory::map_inventory(loaded, sources);
    EXPECT_EQ(got, want);
    EXPECT_GT(want.as_map().size(), 1u);
  }
  model::setHardwareConfig(model::get_object_type("AuditHardware"), Value::list());
  model::setHardwareConfig(model::get_object_type("AuditHardwareOnHost"), Value::list());
}

}  // namespace
}  // namespace zorv::backend
