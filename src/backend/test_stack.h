// Test support: an in-memory store under the extended layer, the store's
// context set to the top of the stack as a manager would, and a fixture data
// set with a record of every object type. Tests only.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "backend/config_data_backend.h"
#include "backend/extended_config_data_backend.h"
#include "backend/memory_backend.h"
#include "foundation/coding/json.h"
#include "foundation/errors.h"
#include "foundation/logging/handlers.h"
#include "foundation/logging/logger.h"
#include "foundation/model/class_info.h"
#include "foundation/model/hardware.h"
#include "foundation/threads/mutex.h"

namespace zorv::backend {

inline Value hardware_config() {
  auto attribute = [](const char* name, const char* type, const char* scope) {
    return Value::map({{"Zorv", name}, {"Type", type}, {"Scope", scope}});
  };
  return Value::list(
      {Value::map({{"Class", Value::map({{"Zorv", "PCI_DEVICE"}})},
                   {"Values", Value::list({attribute("vendorId", "varchar(4)", "g"),
                                           attribute("name", "varchar(50)", "g"),
                                           attribute("busAddress", "varchar(20)", "i")})}})});
}

// hardware_config() as a finished configuration file in a directory of its
// own, removed when the test program ends.
struct HardwareConfigFile {
  HardwareConfigFile() {
    char name[] = "/tmp/zorv-backend-test-XXXXXX";
    if (!mkdtemp(name)) throw std::runtime_error("mkdtemp failed");
    dir = name;
    file = dir + "/hwaudit.json";
    std::ofstream(file) << coding::json_encode(hardware_config());
  }
  ~HardwareConfigFile() { std::filesystem::remove_all(dir); }
  std::string dir, file;
};
inline const std::string& hardware_config_file() {
  static HardwareConfigFile config;
  return config.file;
}

// Captures the lines of the general logger.
struct LogCapture : logging::Handler {
  LogCapture() : logging::Handler(logging::HandlerKind::Other) {}
  void write_line(const logging::LogRecord& record, std::string&) override {
    MutexLock lock(mutex);
    lines.push_back(record.message);
    levels.push_back(record.levelno);
  }
  // Log lines may come from the threads of the code under test.
  Mutex mutex;
  std::vector<std::string> lines ZORV_GUARDED_BY(mutex);
  std::vector<int> levels ZORV_GUARDED_BY(mutex);
};

// Captures the general logger's lines at every level while it lives.
struct ScopedLogCapture {
  ScopedLogCapture() : logger(logging::get_logger("zorv.general")), level(logger.level()) {
    logger.set_level(1);
    logger.add_handler(capture);
  }
  ~ScopedLogCapture() {
    logger.remove_handler(*capture);
    logger.set_level(level);
  }
  size_t count_at_least(int min_level) const {
    size_t n = 0;
    MutexLock lock(capture->mutex);
    for (int l : capture->levels) n += l >= min_level;
    return n;
  }
  bool contains(std::string_view text) const {
    MutexLock lock(capture->mutex);
    for (const auto& line : capture->lines)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
  std::shared_ptr<LogCapture> capture = std::make_shared<LogCapture>();
  logging::Logger& logger;
  int level;
};

// "Class: message" of the error `fn` raises, "" when it raises none.
template <typename Fn>
std::string error_of(Fn&& fn) {
  try {
    fn();
  } catch (const Exception& e) {
    return std::string(e.class_name()) + ": " + e.message();
  }
  return "";
}

class StackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    model::setHardwareConfig(model::get_object_type("AuditHardware"), hardware_config());
    model::setHardwareConfig(model::get_object_type("AuditHardwareOnHost"), hardware_config());
    store = std::make_shared<MemoryBackend>(
        Map{{"depotId", "d1.dom.tld"}, {"auditHardwareConfigFile", hardware_config_file()}});
    stack = std::make_shared<ExtendedConfigDataBackend>(store);
    store->_setContext(stack.get());
  }
  void TearDown() override {
    model::setHardwareConfig(model::get_object_type("AuditHardware"), Value::list());
    model::setHardwareConfig(model::get_object_type("AuditHardwareOnHost"), Value::list());
  }

  Value call(const std::string& method, const Map& named = {}) {
    return stack->call(method, named);
  }
  std::vector<ObjectPtr> objects(const std::string& prefix, const Map& filter = {}) {
    return get_objects(*stack, prefix, filter);
  }
  size_t count(const std::string& prefix, const Map& filter = {}) {
    return objects(prefix, filter).size();
  }

  // One record of every type, with a second client, a second version of a
  // product and a licence that is bound to the first client.
  void fill() {
    call("host_createZorvClient", {{"id", "c1.dom.tld"}});
    call("host_createZorvClient", {{"id", "c2.dom.tld"}});
    call("host_createZorvDepotserver", {{"id", "d1.dom.tld"}});
    call("host_createZorvConfigserver", {{"id", "cs.dom.tld"}});
    call("config_createUnicode",
         {{"id", "clientconfig.depot.id"}, {"defaultValues", Value::list({"d1.dom.tld"})}});
    call("config_createBool", {{"id", "some.flag"}});
    call("configState_create", {{"configId", "clientconfig.depot.id"},
                                {"objectId", "c1.dom.tld"},
                                {"values", Value::list({"d1.dom.tld"})}});
    call("configState_create",
         {{"configId", "some.flag"}, {"objectId", "c2.dom.tld"}, {"values", Value::list({true})}});
    call("product_createLocalboot",
         {{"id", "prod1"}, {"productVersion", "1.0"}, {"packageVersion", "1"}});
    call("product_createLocalboot",
         {{"id", "prod1"}, {"productVersion", "2.0"}, {"packageVersion", "1"}});
    call("product_createNetboot",
         {{"id", "win10"}, {"productVersion", "1.0"}, {"packageVersion", "3"}});
    for (const char* version : {"1.0", "2.0"}) {
      call("productProperty_createUnicode", {{"productId", "prod1"},
                                             {"productVersion", version},
                                             {"packageVersion", "1"},
                                             {"propertyId", "prop"}});
      call("productDependency_create", {{"productId", "prod1"},
                                        {"productVersion", version},
                                        {"packageVersion", "1"},
                                        {"productAction", "setup"},
                                        {"requiredProductId", "win10"},
                                        {"requiredAction", "setup"}});
    }
    call("productOnDepot_create", {{"productId", "prod1"},
                                   {"productType", "LocalbootProduct"},
                                   {"productVersion", "1.0"},
                                   {"packageVersion", "1"},
                                   {"depotId", "d1.dom.tld"}});
    call("productOnDepot_create", {{"productId", "prod1"},
                                   {"productType", "LocalbootProduct"},
                                   {"productVersion", "2.0"},
                                   {"packageVersion", "1"},
                                   {"depotId", "cs.dom.tld"}});
    call("productOnDepot_create", {{"productId", "win10"},
                                   {"productType", "NetbootProduct"},
                                   {"productVersion", "1.0"},
                                   {"packageVersion", "3"},
                                   {"depotId", "d1.dom.tld"}});
    for (const char* client : {"c1.dom.tld", "c2.dom.tld"}) {
      call("productOnClient_create", {{"productId", "prod1"},
                                      {"productType", "LocalbootProduct"},
                                      {"clientId", client},
                                      {"installationStatus", "installed"},
                                      {"productVersion", "1.0"},
                                      {"packageVersion", "1"}});
      call("productPropertyState_create", {{"productId", "prod1"},
                                           {"propertyId", "prop"},
                                           {"objectId", client},
                                           {"values", Value::list({"a"})}});
      call("objectToGroup_create",
           {{"groupType", "HostGroup"}, {"groupId", "g1"}, {"objectId", client}});
      call("auditSoftwareOnClient_create", {{"name", "sw"},
                                            {"version", "1.0"},
                                            {"subVersion", ""},
                                            {"language", "en-US"},
                                            {"architecture", "x64"},
                                            {"clientId", client}});
      call("auditHardwareOnHost_create", {{"hostId", client},
                                          {"hardwareClass", "PCI_DEVICE"},
                                          {"vendorId", "8086"},
                                          {"name", "NIC"}});
    }
    call("productPropertyState_create", {{"productId", "prod1"},
                                         {"propertyId", "prop"},
                                         {"objectId", "d1.dom.tld"},
                                         {"values", Value::list({"b"})}});
    call("group_createHostGroup", {{"id", "g1"}});
    call("group_createProductGroup", {{"id", "pg"}});
    call("objectToGroup_create",
         {{"groupType", "ProductGroup"}, {"groupId", "pg"}, {"objectId", "prod1"}});
    call("licenseContract_create", {{"id", "lc1"}});
    call("softwareLicense_createRetail",
         {{"id", "sl1"}, {"licenseContractId", "lc1"}, {"boundToHost", "c1.dom.tld"}});
    call("softwareLicense_createVolume",
         {{"id", "sl2"}, {"licenseContractId", "lc1"}, {"maxInstallations", 10}});
    call("licensePool_create", {{"id", "pool1"}});
    call("licensePool_create", {{"id", "pool2"}});
    call("softwareLicenseToLicensePool_create",
         {{"softwareLicenseId", "sl1"}, {"licensePoolId", "pool1"}, {"licenseKey", "KEY-1"}});
    call("softwareLicenseToLicensePool_create",
         {{"softwareLicenseId", "sl2"}, {"licensePoolId", "pool2"}});
    call("licenseOnClient_create",
         {{"softwareLicenseId", "sl1"}, {"licensePoolId", "pool1"}, {"clientId", "c1.dom.tld"}});
    call("licenseOnClient_create",
         {{"softwareLicenseId", "sl2"}, {"licensePoolId", "pool2"}, {"clientId", "c2.dom.tld"}});
    call("auditSoftware_create", {{"name", "sw"},
                                  {"version", "1.0"},
                                  {"subVersion", ""},
                                  {"language", "en-US"},
                                  {"architecture", "x64"}});
    call("auditSoftwareToLicensePool_create", {{"name", "sw"},
                                               {"version", "1.0"},
                                               {"subVersion", ""},
                                               {"language", "en-US"},
                                               {"architecture", "x64"},
                                               {"licensePoolId", "pool2"}});
  }

  std::shared_ptr<MemoryBackend> store;
  std::shared_ptr<ExtendedConfigDataBackend> stack;
};

}  // namespace zorv::backend
