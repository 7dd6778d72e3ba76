#include <fmt/format.h>

#include <atomic>
#include <map>
#include <thread>

#include "backend/test_stack.h"
#include "foundation/errors.h"
#include "foundation/logging/handlers.h"
#include "foundation/logging/logger.h"
#include "foundation/logging/record.h"

namespace zorv::backend {
namespace {

class LicenseTest : public StackTest {
 protected:
  void SetUp() override {
    StackTest::SetUp();
    call("licenseContract_create", {{"id", "lc"}});
    call("product_createLocalboot",
         {{"id", "office"}, {"productVersion", "1"}, {"packageVersion", "1"}});
    call("product_createLocalboot",
         {{"id", "shared"}, {"productVersion", "1"}, {"packageVersion", "1"}});
    for (int i = 1; i <= 4; ++i)
      call("host_createZorvClient", {{"id", fmt::format("c{}.dom.tld", i)}});
  }
  void pool(const char* id, Value products = Value::list()) {
    call("licensePool_create", {{"id", id}, {"productIds", products}});
  }
  void licence(const char* id, const char* pool_id, int max, const char* key = "",
               const char* bound = nullptr) {
    Map args{{"id", id}, {"licenseContractId", "lc"}, {"maxInstallations", max}};
    if (bound) args.set("boundToHost", bound);
    call("softwareLicense_createVolume", args);
    call("softwareLicenseToLicensePool_create",
         {{"softwareLicenseId", id}, {"licensePoolId", pool_id}, {"licenseKey", key}});
  }
  std::string get(Map args) {
    std::string out;
    std::string error = error_of([&] {
      Value r = call("licenseOnClient_getOrCreateObject", args);
      const ModelObject& o = *r.as_object();
      out = o.get("licensePoolId").str() + "/" + o.get("softwareLicenseId").str() + "/" +
            o.get("licenseKey").str();
    });
    return error.empty() ? out : error;
  }
};

TEST_F(LicenseTest, PoolChoice) {
  pool("p-office", Value::list({"office"}));
  pool("p-shared-1", Value::list({"shared"}));
  pool("p-shared-2", Value::list({"shared"}));
  pool("p-sw");
  licence("l-office", "p-office", 0, "OFFICE-KEY");
  licence("l-sw", "p-sw", 0);
  licence("l-s1", "p-shared-1", 0);
  for (const char* arch : {"x86", "x64"}) {
    Map sw{{"name", "tool"},
           {"version", "1"},
           {"subVersion", ""},
           {"language", ""},
           {"architecture", arch}};
    Map with_id = sw;
    with_id.set("windowsSoftwareId", "{TOOL}");
    call("auditSoftware_create", with_id);
    sw.set("licensePoolId", "p-sw");
    call("auditSoftwareToLicensePool_create", sw);
  }
  struct Case {
    Map args;
    std::string want;
  };
  const Case cases[] = {
      {{{"clientId", "c1.dom.tld"}, {"licensePoolId", "p-office"}, {"productId", "shared"}},
       "p-office/l-office/OFFICE-KEY"},
      {{{"clientId", "c2.dom.tld"}, {"productId", "office"}, {"windowsSoftwareId", "{TOOL}"}},
       "p-office/l-office/OFFICE-KEY"},
      {{{"clientId", "c3.dom.tld"}, {"windowsSoftwareId", "{TOOL}"}}, "p-sw/l-sw/"},
      {{{"clientId", "c1.dom.tld"}, {"productId", "shared"}},
       "LicenseConfigurationError: Multiple license pools for product id 'shared', "
       "windowsSoftwareId 'None' found: ['p-shared-1', 'p-shared-2']"},
      {{{"clientId", "c1.dom.tld"}, {"productId", "nothing"}},
       "LicenseConfigurationError: No license pool for product id 'nothing', windowsSoftwareId "
       "'None' found"},
      {{{"clientId", "c1.dom.tld"}, {"windowsSoftwareId", "{NONE}"}},
       "LicenseConfigurationError: No license pool for product id 'None', windowsSoftwareId "
       "'{NONE}' found"},
      {{{"clientId", "c1.dom.tld"}, {"licensePoolId", "p-none"}},
       "LicenseConfigurationError: License pool 'p-none' not found"},
      {{{"clientId", "c1.dom.tld"}},
       "ValueError: You have to specify one of: licensePoolId, productId, windowsSoftwareId"},
      {{{"clientId", "c1.dom.tld"}, {"licensePoolId", "p-shared-2"}},
       "LicenseMissingError: No licenses in pool 'p-shared-2'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Value(c.args).repr());
    EXPECT_EQ(get(c.args), c.want);
  }
  // Nothing written by the refusals; a second call returns the first assignment.
  EXPECT_EQ(count("licenseOnClient"), 3u);
  EXPECT_EQ(get({{"clientId", "c1.dom.tld"}, {"licensePoolId", "p-office"}}),
            "p-office/l-office/OFFICE-KEY");
  EXPECT_EQ(count("licenseOnClient"), 3u);
}

TEST_F(LicenseTest, LicenceChoiceAndKeys) {
  pool("p");
  licence("bound-other", "p", 0, "K-OTHER", "c4.dom.tld");
  licence("full", "p", 2, "K-FULL");
  licence("bound-c1", "p", 1, "", "c1.dom.tld");
  licence("free", "p", 0);
  // "full" has two assignments, one in another pool.
  pool("q");
  call("softwareLicenseToLicensePool_create",
       {{"softwareLicenseId", "full"}, {"licensePoolId", "q"}});
  call("licenseOnClient_create",
       {{"softwareLicenseId", "full"}, {"licensePoolId", "q"}, {"clientId", "c2.dom.tld"}});
  call("licenseOnClient_create",
       {{"softwareLicenseId", "bound-c1"}, {"licensePoolId", "p"}, {"clientId", "c4.dom.tld"}});
  std::vector<size_t> picks;
  stack->set_random_index([&](size_t n) {
    picks.push_back(n);
    return n - 1;
  });
  // Bound to c1: taken although used up; its key is borrowed from the keys of
  // the pool (K-OTHER, K-FULL), the last one as the seam says.
  EXPECT_EQ(get({{"clientId", "c1.dom.tld"}, {"licensePoolId", "p"}}), "p/bound-c1/K-FULL");
  EXPECT_EQ(picks, std::vector<size_t>{2});
  EXPECT_EQ(get({{"clientId", "c3.dom.tld"}, {"licensePoolId", "p"}}), "p/full/K-FULL");
  // full now has 2 installations: passed over; bound-other is never taken.
  EXPECT_EQ(get({{"clientId", "c2.dom.tld"}, {"licensePoolId", "p"}}), "p/free/K-FULL");
  // A pool without any key gives an empty key.
  pool("nokeys");
  licence("plain", "nokeys", 1);
  EXPECT_EQ(get({{"clientId", "c1.dom.tld"}, {"licensePoolId", "nokeys"}}), "nokeys/plain/");
  EXPECT_EQ(get({{"clientId", "c2.dom.tld"}, {"licensePoolId", "nokeys"}}),
            "LicenseMissingError: No license available for pool 'nokeys' and client "
            "'c2.dom.tld', or all remaining licenses are bound to a different host.");
}

TEST_F(LicenseTest, KeysAreNeverLogged) {
  pool("p");
  licence("keyless", "p", 0);
  licence("keyed", "p", 0, "SECRET-KEY-123");
  auto capture = std::make_shared<LogCapture>();
  auto& logger = logging::get_logger("zorv.general");
  const int level = logger.level();
  logger.set_level(1);
  logger.add_handler(capture);
  std::string got = get({{"clientId", "c1.dom.tld"}, {"licensePoolId", "p"}});
  get({{"clientId", "c1.dom.tld"}, {"licensePoolId", "p"}});
  logger.remove_handler(*capture);
  logger.set_level(level);
  EXPECT_EQ(got, "p/keyless/SECRET-KEY-123");
  bool borrowed_logged = false;
  MutexLock lock(capture->mutex);
  for (const std::string& line : capture->lines) {
    EXPECT_EQ(line.find("SECRET-KEY"), std::string::npos) << line;
    borrowed_logged |= line.find("uses the key of license keyed") != std::string::npos;
  }
  EXPECT_TRUE(borrowed_logged);
}

TEST_F(LicenseTest, ConcurrentRequestsNeverOverAssign) {
  constexpr int kClients = 1000;
  constexpr int kThreads = 16;
  pool("p", Value::list({"office"}));
  const std::map<std::string, int> limits{{"a", 300}, {"b", 250}, {"c", 200}, {"d", 150}};
  for (const auto& [id, max] : limits) licence(id.c_str(), "p", max);
  std::vector<Value> clients;
  for (int i = 0; i < kClients; ++i)
    clients.push_back(
        Value::map({{"type", "ZorvClient"}, {"id", fmt::format("pc{:04}.dom.tld", i)}}));
  call("host_createObjects", {{"hosts", Value(clients)}});
  std::atomic<int> next{0}, missing{0}, other{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = next++; i < kClients; i = next++) {
        try {
          // Every client asks twice: the second call returns the first assignment.
          for (int round = 0; round < 2; ++round)
            call("licenseOnClient_getOrCreateObject",
                 {{"clientId", fmt::format("pc{:04}.dom.tld", i)}, {"productId", "office"}});
        } catch (const LicenseMissingError&) {
          ++missing;
        } catch (...) {
          ++other;
        }
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(other, 0);
  EXPECT_EQ(missing, kClients - 900);
  for (const auto& [id, max] : limits)
    EXPECT_EQ(count("licenseOnClient", {{"softwareLicenseId", id}}), static_cast<size_t>(max))
        << id;
  EXPECT_EQ(count("licenseOnClient"), 900u);
}

TEST_F(LicenseTest, SoftwareInventoryObsolete) {
  fill();
  EXPECT_EQ(count("auditSoftwareOnClient"), 2u);
  call("auditSoftwareOnClient_setObsolete", {{"clientId", "c1.dom.tld"}});
  EXPECT_EQ(count("auditSoftwareOnClient"), 1u);
  call("auditSoftwareOnClient_setObsolete", {{"clientId", Value()}});
  EXPECT_EQ(count("auditSoftwareOnClient"), 0u);
  EXPECT_EQ(count("auditSoftware"), 1u);
}

TEST_F(LicenseTest, HardwareInventoryLifecycle) {
  std::string clock = "2026-01-01 10:00:00";
  stack->set_clock([&] { return clock; });
  // As the inventory reports them: found at some time, present.
  auto device = [](const char* bus, const char* name, Value vendor = Value("8086")) {
    return Value::map({{"type", "AuditHardwareOnHost"},
                       {"hostId", "c1.dom.tld"},
                       {"hardwareClass", "PCI_DEVICE"},
                       {"vendorId", vendor},
                       {"name", name},
                       {"busAddress", bus},
                       {"firstseen", "2000-01-01 00:00:00"},
                       {"lastseen", "2000-01-01 00:00:00"},
                       {"state", 1}});
  };
  call("auditHardwareOnHost_updateObjects",
       {{"auditHardwareOnHosts", Value::list({device("00:01", "NIC"), device("00:02", "GPU"),
                                              device("00:03", "Null vendor", Value())})}});
  clock = "2026-01-02 10:00:00";
  call("auditHardwareOnHost_setObsolete", {{"hostId", "c1.dom.tld"}});
  // Found now: the NIC, the device with null vendor, and a new disk controller.
  call("auditHardwareOnHost_updateObjects",
       {{"auditHardwareOnHosts",
         Value::list({device("00:01", "NIC"), device("00:03", "Null vendor", Value()),
                      device("00:04", "SATA")})}});
  std::vector<std::string> got;
  for (const auto& r : objects("auditHardwareOnHost"))
    got.push_back(r->get("busAddress").str() + " " + r->get("state").repr() + " " +
                  r->get("lastseen").str());
  EXPECT_EQ(got, (std::vector<std::string>{
                     "00:01 1 2026-01-02 10:00:00", "00:02 0 2000-01-01 00:00:00",
                     "00:03 1 2026-01-02 10:00:00", "00:04 1 2000-01-01 00:00:00"}));
  // auditHardware_create stores an entry with the further attributes.
  EXPECT_EQ(call("auditHardware_create",
                 {{"hardwareClass", "PCI_DEVICE"}, {"vendorId", "10de"}, {"name", "Other"}}),
            Value::list());
  EXPECT_EQ(count("auditHardware", {{"vendorId", "10DE"}, {"name", "Other"}}), 1u);
}

}  // namespace
}  // namespace zorv::backend
