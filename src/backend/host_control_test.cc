#include "backend/host_control.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "backend/backend_dispatcher.h"
#include "backend/backend_manager.h"
#include "backend/test_stack.h"
#include "foundation/process/environment.h"
#include "service/test_peers.h"

namespace zorv::backend {
namespace {

namespace peers = service::peers;

std::string key_of(int n) { return fmt::format("{:032x}", 0x1000 + n); }

// A stand-in agent process serving every host on 127.0.0.1.
struct Agent {
  explicit Agent()
      : child({"/usr/bin/python3", peers::source_dir() + "/tests/backend/agent_standin.py",
               "--cert", peers::pki() + "/server.pem", "--key", peers::pki() + "/server.key"}) {
    port = std::stoi(child.wait_line("PORT "));
  }
  Value calls() {
    return coding::json_decode(
        peers::plain_request(fmt::format("https://127.0.0.1:{}/_control/calls", port)));
  }
  peers::Child child;
  int port = 0;
};

class HostControlTest : public StackTest {
 protected:
  std::shared_ptr<HostControlBackend> layer(Map options, bool safe = false) {
    std::shared_ptr<HostControlBackend> out =
        safe ? std::make_shared<HostControlSafeBackend>(stack, options)
             : std::make_shared<HostControlBackend>(stack, options);
    out->set_client_options_hook(
        [](service::ServiceClientOptions& o) { o.ca_cert_file = peers::pki() + "/ca.pem"; });
    return out;
  }
  void client(const std::string& id, const Value& ip, const Value& mac = Value(),
              const std::string& key = key_of(0)) {
    call("host_createZorvClient",
         {{"id", id}, {"ipAddress", ip}, {"hardwareAddress", mac}, {"zorvHostKey", key}});
  }
};

TEST_F(HostControlTest, MagicPacketAndBroadcastTargets) {
  const std::string packet = magic_packet("00:11:22:33:44:55");
  std::string expected(6, '\xff');
  for (int i = 0; i < 16; ++i) expected += std::string("\x00\x11\x22\x33\x44\x55", 6);
  EXPECT_EQ(packet, expected);
  EXPECT_EQ(packet.size(), 102u);

  client("a.dom.tld", "10.1.2.3", "00:11:22:33:44:55");
  client("b.dom.tld", "192.168.1.5", "00:11:22:33:44:66");
  client("c.dom.tld", Value(), "00:11:22:33:44:77");
  client("d.dom.tld", "10.1.2.4");
  auto hc =
      layer({{"broadcastAddresses",
              Value::map({{"10.0.0.0/8", Value::map({{"10.255.255.255", Value::list({9})}})},
                          {"10.1.0.0/16", Value::map({{"10.1.255.255", Value::list({7, 9})}})}})}});
  std::map<std::string, std::vector<std::string>> sent;
  hc->set_datagram_sender([&](const std::string& address, int port, std::string_view data) {
    // Which host this is: the last address byte of its hardware address.
    sent[fmt::format("{:02x}", static_cast<unsigned char>(data.back()))].push_back(
        fmt::format("{}:{}", address, port));
  });
  Value result = hc->call("hostControl_start", {});
  EXPECT_EQ(sent["55"], (std::vector<std::string>{"10.1.255.255:7", "10.1.255.255:9"}));
  const std::vector<std::string> all = {"10.255.255.255:9", "10.1.255.255:7", "10.1.255.255:9"};
  EXPECT_EQ(sent["66"], all);
  EXPECT_EQ(sent["77"], all);
  EXPECT_EQ(result.repr(),
            "{'a.dom.tld': {'result': 'sent', 'error': None}, "
            "'b.dom.tld': {'result': 'sent', 'error': None}, "
            "'c.dom.tld': {'result': 'sent', 'error': None}, "
            "'d.dom.tld': {'result': None, 'error': \"Backend missing data error: Failed to get "
            "hardware address for host 'd.dom.tld'\"}}");

  // Old forms and bad tables.
  ScopedLogCapture log;
  auto old = layer({{"broadcastaddresses", Value::list({"192.168.1.255"})}});
  ASSERT_EQ(old->broadcast_addresses().size(), 1u);
  EXPECT_EQ(old->broadcast_addresses()[0].network.compressed(), "0.0.0.0/0");
  EXPECT_EQ(
      old->broadcast_addresses()[0].broadcasts,
      (std::vector<std::pair<std::string, std::vector<int>>>{{"192.168.1.255", {7, 9, 12287}}}));
  EXPECT_TRUE(
      log.contains("Your hostcontrol backend configuration uses an old format for "
                   "broadcast addresses. Please use the following new format:\n"
                   "{ \"<network-address>\": { \"<broadcast-address>\": <port-list> } }\n"
                   "Example: { \"0.0.0.0/0\": { \"255.255.255.255\": [7, 9, 12287] } }"));
  auto flat = layer({{"broadcastaddresses", Value::map({{"10.0.0.255", Value::list({9})}})}});
  EXPECT_EQ(flat->broadcast_addresses()[0].broadcasts[0].second, std::vector<int>{9});
  EXPECT_EQ(
      error_of([&] {
        layer({{"broadcastaddresses",
                Value::map({{"10.0.0.1/8", Value::map({{"10.255.255.255", Value::list({9})}})}})}});
      }),
      "ValueError: 10.0.0.1/8 has host bits set");
  // Networks read as ip_network() reads them: a host mask is a prefix, a
  // second "/" is refused.
  auto masked = layer(
      {{"broadcastaddresses", Value::map({{"10.0.0.0/0.255.255.255",
                                           Value::map({{"10.255.255.255", Value::list({9})}})}})}});
  EXPECT_EQ(masked->broadcast_addresses()[0].network.compressed(), "10.0.0.0/8");
  EXPECT_EQ(
      error_of([&] {
        layer(
            {{"broadcastaddresses",
              Value::map({{"10.0.0.0/8/8", Value::map({{"10.255.255.255", Value::list({9})}})}})}});
      }),
      "ValueError: '10.0.0.0/8/8' does not appear to be an IPv4 or IPv6 network");
  EXPECT_EQ(layer({})->text_form(),
            "<HostControlBackend(resolveHostAddress=False, maxConnections=50)>");
  EXPECT_EQ(layer({{"maxConnections", 0}})->max_connections(), 1);
}

TEST_F(HostControlTest, WakeOnLanReachesLoopbackOnlyWithTheBroadcastFlag) {
  int receiver = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  ASSERT_EQ(::bind(receiver, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
  socklen_t len = sizeof any;
  ::getsockname(receiver, reinterpret_cast<sockaddr*>(&any), &len);
  int port = ntohs(any.sin_port);
  timeval wait{5, 0};
  ::setsockopt(receiver, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);

  client("a.dom.tld", "127.1.2.3", "00:11:22:33:44:55");
  auto hc = layer(
      {{"broadcastaddresses",
        Value::map({{"127.0.0.0/8", Value::map({{"127.255.255.255", Value::list({port})}})}})}});
  Value result = hc->call("hostControl_start", {{"hostIds", Value::list({"a.dom.tld"})}});
  EXPECT_EQ(result.repr(), "{'a.dom.tld': {'result': 'sent', 'error': None}}");
  char buffer[200];
  ssize_t n = ::recv(receiver, buffer, sizeof buffer, 0);
  ASSERT_EQ(n, 102);
  EXPECT_EQ(std::string(buffer, 102), magic_packet("00:11:22:33:44:55"));

  // The same send without the broadcast flag is refused by the kernel.
  int plain = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, "127.255.255.255", &target.sin_addr);
  EXPECT_EQ(::sendto(plain, buffer, 102, 0, reinterpret_cast<sockaddr*>(&target), sizeof target),
            -1);
  EXPECT_EQ(errno, EACCES);
  ::close(plain);
  ::close(receiver);
}

TEST_F(HostControlTest, FiftyAgentsAnsweringSlowAndRefusing) {
  Agent agent;
  const int closed_port = peers::free_port();
  call("config_createUnicode", {{"id", "zorvclientd.control_server.port"}});
  for (int i = 0; i < 50; ++i)
    client(fmt::format("h{:02d}.dom.tld", i), "127.0.0.1", Value(), key_of(i));
  client("slow.dom.tld", "127.0.0.1", Value(), "51" + key_of(0).substr(2));
  client("refusing.dom.tld", "127.0.0.1", Value(), key_of(99));
  call("configState_create", {{"configId", "zorvclientd.control_server.port"},
                              {"objectId", "refusing.dom.tld"},
                              {"values", Value::list({std::to_string(closed_port)})}});
  client("v6.dom.tld", "::1", Value(), key_of(98));
  call("host_createZorvDepotserver", {{"id", "depot.dom.tld"}});  // no address at all

  // Everyone but the slow host, with time enough for 50 handshakes on a busy machine.
  auto hc = layer({{"zorvclientdPort", agent.port}, {"hostRpcTimeout", 20}});
  std::vector<Value> ids;
  Value all_ids = call("host_getIdents", {{"returnType", "str"}});
  for (const Value& id : all_ids.as_list())
    if (id.as_string() != "slow.dom.tld") ids.push_back(id);
  ScopedLogCapture log;
  Value result =
      hc->call("hostControl_fireEvent", {{"event", "on_demand"}, {"hostIds", Value(ids)}});
  // An IPv6 address goes into the URL in brackets.
  EXPECT_TRUE(log.contains("Using address '[::1]' for host 'v6.dom.tld'"));
  const Map& map = result.as_map();
  EXPECT_EQ(map.size(), 53u);
  for (int i = 0; i < 50; ++i) {
    const Value& entry = *map.get(fmt::format("h{:02d}.dom.tld", i));
    EXPECT_EQ(entry.repr(), fmt::format("{{'result': {{'host': '{}', 'method': 'fireEvent', "
                                        "'params': ['on_demand']}}, 'error': None}}",
                                        key_of(i)));
  }
  EXPECT_NE(
      map.get("refusing.dom.tld")->as_map().get("error")->str().find(std::to_string(closed_port)),
      std::string::npos)
      << map.get("refusing.dom.tld")->repr();
  EXPECT_FALSE(map.get("v6.dom.tld")->as_map().get("error")->is_null());
  EXPECT_EQ(map.get("depot.dom.tld")
                ->as_map()
                .get("error")
                ->str()
                .rfind("Backend unaccomplishable error: Failed to ", 0),
            0u)
      << map.get("depot.dom.tld")->repr();

  // An agent that accepts and never answers is given up after T + 5 seconds.
  auto quick = layer({{"zorvclientdPort", agent.port}, {"hostRpcTimeout", 1}});
  Value slow_result =
      quick->call("hostControl_uptime", {{"hostIds", Value::list({"slow.dom.tld"})}});
  const Map& slow = slow_result.as_map().get("slow.dom.tld")->as_map();
  std::string error = slow.get("error")->str();
  EXPECT_TRUE(std::regex_match(error, std::regex(R"(timed out after 6\.\d\d seconds)"))) << error;
  EXPECT_TRUE(slow.get("result")->is_null());

  // The reachability probe uses the configured port for every host.
  Value reach =
      hc->call("hostControl_reachable",
               {{"hostIds", Value::list({"h00.dom.tld", "refusing.dom.tld", "v6.dom.tld"})}});
  EXPECT_EQ(reach.repr(), "{'h00.dom.tld': True, 'refusing.dom.tld': True, 'v6.dom.tld': False}");
}

TEST_F(HostControlTest, OneConnectionAtATimeAndRefusals) {
  Agent agent;
  for (int i = 0; i < 3; ++i)
    client(fmt::format("h{}.dom.tld", i), "127.0.0.1", Value(), key_of(i));
  auto hc = layer({{"zorvclientdport", agent.port}, {"maxconnections", 1}});
  Value result =
      hc->call("hostControl_zorvclientdRpc", {{"method", "sleepy"}, {"params", Value::list({1})}});
  ASSERT_EQ(result.as_map().size(), 3u);
  Value calls = agent.calls();
  ASSERT_EQ(calls.as_list().size(), 3u);
  for (size_t i = 1; i < 3; ++i)
    EXPECT_GE(calls.as_list()[i].as_map().get("started")->as_double(),
              calls.as_list()[i - 1].as_map().get("ended")->as_double());

  auto safe = layer({{"zorvclientdport", agent.port}}, true);
  struct Case {
    std::string method;
    Map args;
    std::string error;
  } cases[] = {
      {"hostControl_shutdown",
       {{"hostIds", Value::list()}},
       "BackendMissingDataError: No host ids given"},
      {"hostControl_reboot", {}, "BackendMissingDataError: No host ids given"},
      {"hostControl_uptime",
       {{"hostIds", Value::list({"none.dom.tld"})}},
       "BackendMissingDataError: No matching host ids found"},
      {"hostControlSafe_fireEvent",
       {{"event", "x"}},
       "BackendMissingDataError: No matching host ids found"},
      {"hostControlSafe_start",
       {{"hostIds", Value::list()}},
       "BackendMissingDataError: No matching host ids found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    EXPECT_EQ(error_of([&] { safe->call(c.method, c.args); }), c.error);
  }
  Value popup = safe->call("hostControlSafe_showPopup",
                           {{"message", "hi"}, {"hostIds", Value::list({"h1.dom.tld"})}});
  EXPECT_EQ(popup.repr(),
            fmt::format("{{'h1.dom.tld': {{'result': {{'host': '{}', 'method': 'showPopup', "
                        "'params': ['hi', 'prepend', True, 0]}}, 'error': None}}}}",
                        key_of(1)));
  Value execute = safe->call("hostControl_execute",
                             {{"command", "echo"}, {"hostIds", Value::list({"h2.dom.tld"})}});
  EXPECT_EQ(
      execute.as_map().get("h2.dom.tld")->as_map().get("result")->as_map().get("params")->repr(),
      "['echo', True, True, None, 300]");
}

}  // namespace
}  // namespace zorv::backend

namespace zorv::backend {
namespace {

TEST(ServerLayersTest, ManagerStacksHostControlAndTheDepotLayerWhenAsked) {
  char name[] = "/tmp/zorv-layers-test-XXXXXX";
  ASSERT_TRUE(mkdtemp(name));
  std::string dir = name;
  struct Cleanup {
    std::string dir;
    ~Cleanup() {
      unset_environment_variable("ZORV_HOST_ID");
      std::filesystem::remove_all(dir);
    }
  } cleanup{dir};
  std::filesystem::create_directory(dir + "/backends");
  std::ofstream(dir + "/dispatch.conf") << ".* : memory\n";
  std::ofstream(dir + "/backends/memory.conf")
      << "module = \"LayersMemory\"\nconfig = {\"depotId\": \"d1.dom.tld\", "
         "\"auditHardwareConfigFile\": \""
      << hardware_config_file() << "\"}\n";
  // The host-control file's settings reach the layer: a bad table fails it.
  std::ofstream(dir + "/backends/hostcontrol.conf")
      << "module = \"HostControl\"\nconfig = {\"broadcastAddresses\": {\"10.0.0.1/8\": {}}}\n";
  std::shared_ptr<MemoryBackend> store;
  registerBackendKind("LayersMemory", [&](const Map& options, Backend* context) -> BackendPtr {
    if (!store) store = std::make_shared<MemoryBackend>(options, context);
    store->_setContext(context);
    return store;
  });
  Map options{{"dispatchConfigFile", dir + "/dispatch.conf"},
              {"backendConfigDir", dir + "/backends"},
              {"extensionConfigDir", ""},
              {"extend", true}};
  EXPECT_EQ(error_of([&] { BackendManager manager(options); }),
            "ValueError: 10.0.0.1/8 has host bits set");
  options.set("hostControlBackend", false);
  options.set("hostControlSafeBackend", false);
  EXPECT_FALSE(BackendManager(options).has_method("hostControl_start"));
  std::filesystem::remove(dir + "/backends/hostcontrol.conf");
  options.set("hostControlBackend", true);
  options.set("hostControlSafeBackend", true);
  BackendManager manager(options);
  EXPECT_TRUE(manager.has_method("hostControl_start"));
  EXPECT_EQ(error_of([&] { manager.call("hostControlSafe_uptime", {}); }),
            "BackendMissingDataError: No matching host ids found");
  EXPECT_FALSE(manager.has_method("depot_installPackage"));

  // The depot layer needs this host to be a depot of the configuration data.
  set_environment_variable("ZORV_HOST_ID", "d1.dom.tld");
  Map with_depot = options;
  with_depot.set("depotBackend", true);
  EXPECT_EQ(error_of([&] { BackendManager again(with_depot); }),
            "BackendMissingDataError: Depot 'd1.dom.tld' not found in backend");
  manager.call("host_createZorvDepotserver", {{"id", "d1.dom.tld"}});
  BackendManager depot(with_depot);
  EXPECT_TRUE(depot.has_method("depot_installPackage"));
}

}  // namespace
}  // namespace zorv::backend
