#include <fmt/format.h>

#include <algorithm>

#include "backend/test_stack.h"
#include "foundation/errors.h"

namespace zorv::backend {
namespace {

// A store whose n-th write (insert or update) from arming on fails.
class FailingStore : public MemoryBackend {
 public:
  using MemoryBackend::MemoryBackend;
  int fail_at = 0;  // 0: never

 protected:
  void store_insert(const ObjectType& type, const ObjectPtr& object) override {
    tick();
    MemoryBackend::store_insert(type, object);
  }
  void store_update(const ObjectType& type, const ObjectPtr& object) override {
    tick();
    MemoryBackend::store_update(type, object);
  }

 private:
  void tick() {
    if (fail_at > 0 && --fail_at == 0) throw BackendIOError("disk full");
  }
};

struct Stack {
  Stack() {
    store = std::make_shared<FailingStore>(
        Map{{"depotId", "d1.dom.tld"}, {"auditHardwareConfigFile", hardware_config_file()}});
    stack = std::make_shared<ExtendedConfigDataBackend>(store);
    store->_setContext(stack.get());
    stack->set_clock([] { return std::string("2026-03-04 05:06:07"); });
  }
  Value call(const std::string& method, const Map& named = {}) {
    return stack->call(method, named);
  }

  // Every record of the store, type by type, each list sorted.
  std::vector<std::string> dump() {
    std::vector<std::string> out;
    for (const ObjectType& type : object_types()) {
      std::vector<std::string> records;
      for (const ObjectPtr& o : get_objects(*store, type.prefix))
        records.push_back(type.prefix + " " + Value(o->to_hash()).repr());
      std::sort(records.begin(), records.end());
      out.insert(out.end(), records.begin(), records.end());
    }
    return out;
  }

  // Depots, two clients with records of every kind; `client` is the one
  // renamed, `depot` the second depot (a slave of d1, with URLs).
  void populate(const std::string& client, const std::string& depot) {
    const std::string short_name = depot.substr(0, depot.find('.'));
    call("host_createZorvDepotserver",
         {{"id", "d1.dom.tld"}, {"zorvHostKey", "11111111111111111111111111111111"}});
    call("host_createZorvDepotserver",
         {{"id", depot},
          {"zorvHostKey", "22222222222222222222222222222222"},
          {"hardwareAddress", "00:11:22:33:44:55"},
          {"depotRemoteUrl", "smb://" + short_name + "/zorv_depot"},
          {"depotWebdavUrl", "webdavs://" + depot + ":4447/depot/depot-files"},
          {"repositoryRemoteUrl", "webdavs://" + depot + ":4447/repository"},
          {"workbenchRemoteUrl", "smb://" + short_name + "/zorv_workbench"},
          {"depotLocalUrl", "file:///var/lib/zorv/depot"},
          {"isMasterDepot", true}});
    call("host_createZorvDepotserver", {{"id", "slave.dom.tld"},
                                        {"zorvHostKey", "33333333333333333333333333333333"},
                                        {"isMasterDepot", false},
                                        {"masterDepotId", depot}});
    call("config_createUnicode", {{"id", "clientconfig.depot.id"},
                                  {"possibleValues", Value::list({depot, "d1.dom.tld"})},
                                  {"defaultValues", Value::list({"d1.dom.tld"})}});
    call("config_createUnicode",
         {{"id", "clientconfig.configserver.url"},
          {"possibleValues", Value::list({"https://" + depot + ":4447/rpc"})},
          {"defaultValues", Value::list({"https://" + depot + ":4447/rpc"})}});
    call("config_createBool", {{"id", "some.flag"}});
    for (const char* name : {"win10", "tool"}) {
      call("product_createLocalboot",
           {{"id", name}, {"productVersion", "1.0"}, {"packageVersion", "1"}});
      call("productProperty_createUnicode", {{"productId", name},
                                             {"productVersion", "1.0"},
                                             {"packageVersion", "1"},
                                             {"propertyId", "server"},
                                             {"possibleValues", Value::list({depot, "x"})},
                                             {"defaultValues", Value::list({depot})}});
      for (const std::string& d : {std::string("d1.dom.tld"), depot})
        call("productOnDepot_create", {{"productId", name},
                                       {"productType", "LocalbootProduct"},
                                       {"productVersion", "1.0"},
                                       {"packageVersion", "1"},
                                       {"depotId", d}});
    }
    call("productPropertyState_create", {{"productId", "win10"},
                                         {"propertyId", "server"},
                                         {"objectId", depot},
                                         {"values", Value::list({depot})}});
    call("configState_create",
         {{"configId", "some.flag"}, {"objectId", depot}, {"values", Value::list({true})}});
    call("group_createHostGroup", {{"id", "g1"}});
    call("group_createProductGroup", {{"id", "pg"}});
    call("objectToGroup_create",
         {{"groupType", "ProductGroup"}, {"groupId", "pg"}, {"objectId", "win10"}});
    call("licenseContract_create", {{"id", "lc"}, {"conclusionDate", "2025-01-01 00:00:00"}});
    call("licensePool_create", {{"id", "pool"}});
    call("auditSoftware_create", {{"name", "sw"},
                                  {"version", "1"},
                                  {"subVersion", ""},
                                  {"language", ""},
                                  {"architecture", "x64"}});
    int n = 0;
    for (const std::string& c : {client, std::string("other.dom.tld")}) {
      ++n;
      call("host_createZorvClient", {{"id", c},
                                     {"zorvHostKey", fmt::format("{:032}", n)},
                                     {"hardwareAddress", fmt::format("00:00:00:00:00:0{}", n)},
                                     {"notes", "note"},
                                     {"created", "2025-01-01 00:00:00"},
                                     {"lastSeen", "2025-06-01 00:00:00"}});
      call("objectToGroup_create",
           {{"groupType", "HostGroup"}, {"groupId", "g1"}, {"objectId", c}});
      call("configState_create",
           {{"configId", "clientconfig.depot.id"},
            {"objectId", c},
            {"values", Value::list({n == 1 ? depot : std::string("d1.dom.tld")})}});
      call("configState_create",
           {{"configId", "some.flag"}, {"objectId", c}, {"values", Value::list({false})}});
      call("productOnClient_create", {{"productId", "win10"},
                                      {"productType", "LocalbootProduct"},
                                      {"clientId", c},
                                      {"installationStatus", "installed"},
                                      {"actionRequest", "none"}});
      call("productPropertyState_create", {{"productId", "win10"},
                                           {"propertyId", "server"},
                                           {"objectId", c},
                                           {"values", Value::list({"x"})}});
      call("auditSoftwareOnClient_create", {{"name", "sw"},
                                            {"version", "1"},
                                            {"subVersion", ""},
                                            {"language", ""},
                                            {"architecture", "x64"},
                                            {"clientId", c},
                                            {"firstseen", "2025-01-01 00:00:00"},
                                            {"lastseen", "2025-01-01 00:00:00"}});
      call("auditHardwareOnHost_create", {{"hostId", c},
                                          {"hardwareClass", "PCI_DEVICE"},
                                          {"vendorId", "8086"},
                                          {"name", "NIC"},
                                          {"firstseen", "2025-01-01 00:00:00"},
                                          {"lastseen", "2025-01-01 00:00:00"},
                                          {"state", 1}});
      const std::string licence = fmt::format("sl{}", n);
      call("softwareLicense_createRetail",
           {{"id", licence}, {"licenseContractId", "lc"}, {"boundToHost", c}});
      call("softwareLicenseToLicensePool_create",
           {{"softwareLicenseId", licence}, {"licensePoolId", "pool"}, {"licenseKey", "KEY"}});
      call("licenseOnClient_create",
           {{"softwareLicenseId", licence}, {"licensePoolId", "pool"}, {"clientId", c}});
    }
  }

  std::shared_ptr<FailingStore> store;
  std::shared_ptr<ExtendedConfigDataBackend> stack;
};

class RenameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    model::setHardwareConfig(model::get_object_type("AuditHardware"), hardware_config());
    model::setHardwareConfig(model::get_object_type("AuditHardwareOnHost"), hardware_config());
  }
};

TEST_F(RenameTest, ClientRenameMovesEveryRecord) {
  Stack renamed, expected;
  renamed.populate("old.dom.tld", "depot.dom.tld");
  expected.populate("new.dom.tld", "depot.dom.tld");
  renamed.call("host_renameZorvClient", {{"id", "old.dom.tld"}, {"newId", "new.dom.tld"}});
  std::vector<std::string> got = renamed.dump(), want = expected.dump();
  EXPECT_EQ(got, want);
  for (const std::string& line : got)
    EXPECT_EQ(line.find("old.dom.tld"), std::string::npos) << line;
}

TEST_F(RenameTest, FailedClientRenameLeavesTheStoreAsItWas) {
  // Every write of the rename fails once in turn, until one rename goes through.
  int failures = 0;
  for (int fail_at = 1; fail_at < 50; ++fail_at) {
    SCOPED_TRACE(fail_at);
    Stack s;
    s.populate("old.dom.tld", "depot.dom.tld");
    std::vector<std::string> before = s.dump();
    s.store->fail_at = fail_at;
    std::string error = error_of([&] {
      s.call("host_renameZorvClient", {{"id", "old.dom.tld"}, {"newId", "new.dom.tld"}});
    });
    s.store->fail_at = 0;
    if (error.empty()) break;
    ++failures;
    EXPECT_EQ(error, "BackendIOError: disk full");
    EXPECT_EQ(s.dump(), before);
  }
  EXPECT_GE(failures, 9);
}

TEST_F(RenameTest, RefusedRenames) {
  Stack s;
  s.populate("old.dom.tld", "depot.dom.tld");
  std::vector<std::string> before = s.dump();
  struct Case {
    const char* method;
    const char* from;
    const char* to;
    std::string error;
  };
  const Case cases[] = {
      {"host_renameZorvClient", "old.dom.tld", "old.dom.tld",
       "BackendError: Cannot rename: host 'old.dom.tld' already exists"},
      {"host_renameZorvClient", "old.dom.tld", "d1.dom.tld",
       "BackendError: Cannot rename: host 'd1.dom.tld' already exists"},
      {"host_renameZorvClient", "none.dom.tld", "new.dom.tld",
       "BackendMissingDataError: Cannot rename: client 'none.dom.tld' not found"},
      {"host_renameZorvClient", "d1.dom.tld", "new.dom.tld",
       "BackendMissingDataError: Cannot rename: client 'd1.dom.tld' not found"},
      {"host_renameZorvDepotserver", "depot.dom.tld", "depot.dom.tld",
       "BackendError: Cannot rename: host 'depot.dom.tld' already exists"},
      {"host_renameZorvDepotserver", "old.dom.tld", "new.dom.tld",
       "BackendMissingDataError: Cannot rename: depot 'old.dom.tld' not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + std::string(" ") + c.from);
    const bool client = std::string(c.method) == "host_renameZorvClient";
    EXPECT_EQ(error_of([&] {
                s.call(c.method, {{client ? "id" : "oldId", c.from}, {"newId", c.to}});
              }),
              c.error);
  }
  EXPECT_THROW(s.call("host_renameZorvClient", {{"id", "old.dom.tld"}, {"newId", "not a host"}}),
               ValueError);
  EXPECT_EQ(s.dump(), before);
}

TEST_F(RenameTest, DepotRenameMovesEveryRecord) {
  Stack renamed, expected;
  renamed.populate("old.dom.tld", "depot.dom.tld");
  expected.populate("old.dom.tld", "depot2.dom.tld");
  renamed.call("host_renameZorvDepotserver",
               {{"oldId", "depot.dom.tld"}, {"newId", "depot2.dom.tld"}});
  std::vector<std::string> got = renamed.dump(), want = expected.dump();
  // Rule A appends the new id: a list that was [depot, x] becomes [x, depot2].
  for (std::string& line : want) {
    for (const char* from : {"['depot2.dom.tld', 'x']", "['depot2.dom.tld', 'd1.dom.tld']"}) {
      size_t at = line.find(from);
      if (at == std::string::npos) continue;
      std::string list = from;
      std::string rotated = std::string("[") +
                            list.substr(list.find(", ") + 2, list.size() - list.find(", ") - 3) +
                            ", 'depot2.dom.tld']";
      line.replace(at, list.size(), rotated);
    }
  }
  std::sort(want.begin(), want.end());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, want);
  for (size_t i = 0; i < std::min(got.size(), want.size()); ++i) EXPECT_EQ(got[i], want[i]);
  // URLs: host component only; "smb://depot/zorv_depot" keeps its share name.
  auto depot = get_objects(*renamed.store, "host", {{"id", "depot2.dom.tld"}});
  ASSERT_EQ(depot.size(), 1u);
  EXPECT_EQ(depot[0]->get("depotRemoteUrl"), Value("smb://depot2/zorv_depot"));
  EXPECT_EQ(depot[0]->get("depotWebdavUrl"),
            Value("webdavs://depot2.dom.tld:4447/depot/depot-files"));
  EXPECT_EQ(depot[0]->get("hardwareAddress"), Value("00:11:22:33:44:55"));
}

TEST(RenameRules, WholeHostNamesOnly) {
  struct Case {
    const char* text;
    const char* host_id;  // replace_host_id
    const char* url;      // replace_url_host
  };
  const Case cases[] = {
      {"depot.dom.tld", "depot2.dom.tld", "depot.dom.tld"},
      {"https://depot.dom.tld:4447/rpc", "https://depot2.dom.tld:4447/rpc",
       "https://depot2.dom.tld:4447/rpc"},
      {"smb://depot/depot", "smb://depot/depot", "smb://depot2/depot"},
      {"smb://DEPOT/depot.dom.tld", "smb://DEPOT/depot2.dom.tld", "smb://depot2/depot.dom.tld"},
      {"https://maindepot.dom.tld/x", "https://maindepot.dom.tld/x", "https://maindepot.dom.tld/x"},
      {"https://depot.dom.tld.uk/x", "https://depot.dom.tld.uk/x", "https://depot.dom.tld.uk/x"},
      {"webdavs://user@depot.dom.tld:4447/", "webdavs://user@depot2.dom.tld:4447/",
       "webdavs://user@depot2.dom.tld:4447/"},
      {"a depot.dom.tld, b-depot.dom.tld", "a depot2.dom.tld, b-depot.dom.tld",
       "a depot.dom.tld, b-depot.dom.tld"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(replace_host_id(c.text, "depot.dom.tld", "depot2.dom.tld"), c.host_id);
    EXPECT_EQ(replace_url_host(c.text, "depot.dom.tld", "depot2.dom.tld"), c.url);
  }
}

}  // namespace
}  // namespace zorv::backend
