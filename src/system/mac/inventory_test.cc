#include "system/inventory/inventory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "foundation/errors.h"
#include "foundation/system_facts/platform.h"
#include "system/mac/mac.h"
#include "system/testing/stub_tools.h"

namespace zorv::system::mac {
namespace {

std::string data_dir() {
  const char* data = std::getenv("ZORV_TEST_DATA");
  return std::string(data ? data : "tests/data") + "/macos/";
}

std::vector<std::string> fixture(const std::string& name) {
  std::ifstream in(data_dir() + name);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

Sources sources() {
  return {fixture("system_profiler.txt"), fixture("sysctl.txt"), fixture("ioreg.txt")};
}

Value value_entry(const char* name, const char* spec) {
  return Value::map({{"Zorv", Value(name)}, {"OSX", Value(spec)}});
}

Value class_entry(const char* name, const char* spec, std::vector<Value> values) {
  return Value::map({{"Class", Value::map({{"Zorv", Value(name)}, {"OSX", Value(spec)}})},
                     {"Values", Value::list(std::initializer_list<Value>{})}});
}

Value config(const char* name, const char* spec, std::initializer_list<Value> values) {
  Value c = class_entry(name, spec, {});
  for (const auto& v : values) c.as_map().at("Values").as_list().push_back(v);
  return Value::list({c});
}

const std::vector<Value>& devices(const Value& result, const char* name) {
  return result.as_map().at(name).as_list();
}

TEST(MacInventoryTest, SysctlPathIsOneDeviceReadInsideItsSubtree) {
  auto result =
      map_inventory(config("COMPUTER_SYSTEM", "[sysctl]hw",
                           {value_entry("memory", "memsize"), value_entry("cpus", "ncpu")}),
                    sources());
  ASSERT_EQ(devices(result, "COMPUTER_SYSTEM").size(), 1u);
  const auto& d = devices(result, "COMPUTER_SYSTEM")[0].as_map();
  EXPECT_EQ(d.at("memory"), Value("17179869184"));
  EXPECT_EQ(d.at("cpus"), Value("8"));
  EXPECT_EQ(d.at("state"), Value("1"));
  EXPECT_EQ(d.at("type"), Value("AuditHardwareOnHost"));
  // A dotted name down to a single value: one device holding it.
  result = map_inventory(config("MEMORY", "[sysctl]hw.memsize", {value_entry("size", "memsize")}),
                         sources());
  ASSERT_EQ(devices(result, "MEMORY").size(), 1u);
  EXPECT_EQ(devices(result, "MEMORY")[0].as_map().at("size"), Value("17179869184"));
  ASSERT_TRUE(result.as_map().get("SCANPROPERTIES"));
}

TEST(MacInventoryTest, AlternativesOperationsAndFilters) {
  auto result = map_inventory(
      config(
          "MEMORY_MODULE", "[profiler]Memory//Memory Slots:Manufacturer.endswith('2C')",
          {value_entry("vendor", "Vendor||Manufacturer"), value_entry("kind", "Type.lower()"),
           value_entry("broken", "Type.__class__()"), value_entry("missing", "Nothing||Neither")}),
      sources());
  ASSERT_EQ(devices(result, "MEMORY_MODULE").size(), 1u);
  const auto& d = devices(result, "MEMORY_MODULE")[0].as_map();
  EXPECT_EQ(d.at("vendor"), Value("0x802C"));
  EXPECT_EQ(d.at("kind"), Value("ddr4"));
  EXPECT_EQ(d.at("broken"), Value(""));
  EXPECT_TRUE(d.at("missing").is_null());
  // A filter on an attribute that the devices lack keeps them all.
  result =
      map_inventory(config("MEMORY_MODULE", "[profiler]Memory//Memory Slots:Color.startswith('x')",
                           {value_entry("size", "Size")}),
                    sources());
  EXPECT_EQ(devices(result, "MEMORY_MODULE").size(), 2u);
  // Two device paths; entries that are no maps are skipped.
  result = map_inventory(config("USB_DEVICE", "[profiler]USB//USB 3.1 Bus|Nowhere//at all",
                                {value_entry("product", "Product ID")}),
                         sources());
  EXPECT_EQ(devices(result, "USB_DEVICE").size(), 2u);
}

TEST(MacInventoryTest, BrokenSpecsFailTheInventory) {
  EXPECT_THROW(map_inventory(config("X", "[profilerMemory", {}), sources()), ValueError);
  EXPECT_THROW(
      map_inventory(config("X", "[profiler]Memory//Memory Slots:Type.__class__()", {}), sources()),
      ValueError);
  Sources bad = sources();
  bad.sysctl.push_back("no colon here");
  EXPECT_THROW(map_inventory(config("X", "[sysctl]hw", {}), bad), ValueError);
  // Entries without both names are skipped.
  Value partial = Value::list({Value::map({{"Class", Value::map({{"Zorv", Value("X")}})}})});
  auto result = map_inventory(partial, sources());
  EXPECT_EQ(result.as_map().size(), 1u);
}

TEST(MacInventoryTest, TheSystemLayerRunsTheMacToolsOnDarwin) {
  StubTools tools;
  tools.add("system_profiler", "cat " + data_dir() + "system_profiler.txt");
  tools.add("sysctl", "cat " + data_dir() + "sysctl.txt");
  tools.add("ioreg", "cat " + data_dir() + "ioreg.txt; exit 3");
  set_platform_name("darwin");
  Value result;
  try {
    result = system::hardwareInventory(
        config("COMPUTER_SYSTEM", "[profiler]Hardware", {value_entry("model", "Model Name")}));
  } catch (...) {
    set_platform_name("");
    throw;
  }
  set_platform_name("");
  ASSERT_EQ(devices(result, "COMPUTER_SYSTEM").size(), 1u);
  EXPECT_EQ(devices(result, "COMPUTER_SYSTEM")[0].as_map().at("model"), Value("MacBook Pro"));
  EXPECT_NE(tools.log("system_profiler").find("SPSoftwareDataType"), std::string::npos);
  EXPECT_EQ(tools.log("sysctl"), "-a\n");
  EXPECT_EQ(tools.log("ioreg"), "-l\n");
  EXPECT_EQ(hardwareInventory(Value::list({})), Value::map());
  EXPECT_EQ(getActiveSessionIds(), std::vector<std::string>{"1"});
}

}  // namespace
}  // namespace zorv::system::mac
