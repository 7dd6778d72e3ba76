#include "backend/host_control.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <list>

#include "backend/config_data_backend.h"
#include "foundation/errors.h"
#include "foundation/force/force.h"
#include "foundation/logging/logger.h"
#include "foundation/text/unicode.h"
#include "foundation/threads/mutex.h"

namespace zorv::backend {

namespace {

logging::Logger& log() { return logging::get_logger("zorv.general"); }

double now() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

std::string error_text(const std::exception& e) { return e.what(); }

const std::vector<int> kDefaultPorts = {7, 9, 12287};

std::vector<int> port_list(const Value& ports) {
  std::vector<int> out;
  Value list = forceList(ports);
  for (const Value& port : list.as_list()) out.push_back(static_cast<int>(forceInt(port)));
  return out;
}

std::string checked_address(const std::string& text) {
  auto address = IpAddress::parse(text);
  if (!address)
    throw ValueError(fmt::format("'{}' does not appear to be an IPv4 or IPv6 address", text));
  return address->compressed();
}

// A job's outcome text: "timed out after 6.02 seconds".
std::string timed_out(double seconds) {
  return fmt::format("timed out after {:.2f} seconds", seconds);
}

Value outcome(Value result, Value error) {
  return Value::map({{"result", std::move(result)}, {"error", std::move(error)}});
}

// One agent call.
struct RpcThread : HostJob {
  service::ServiceClientOptions options;
  std::string method;
  Value params;
  double io_timeout = 0;
  Value result;
  std::string error;
  bool failed = false;

  void run() override {
    started.store(now(), std::memory_order_release);
    std::shared_ptr<service::ServiceClient> client;
    try {
      client = service::ServiceClient::create(options);
      service::JsonRpcOptions o;
      o.connect_timeout = options.connect_timeout;
      o.read_timeout = io_timeout;
      result = client->jsonrpc(method, params, o);
    } catch (const std::exception& e) {
      error = error_text(e);
      failed = true;
    }
    if (client) {
      try {
        client->disconnect();
      } catch (const std::exception& e) {
        log().warning("Failed to clean up jsonrpc connection: {}", error_text(e));
      }
    }
    ended.store(true, std::memory_order_release);
  }
};

// One reachability probe: a TCP connect to the agent port.
struct ConnectionThread : HostJob {
  int port = 0;
  double timeout = 0;
  bool result = false;

  void run() override {
    started.store(now(), std::memory_order_release);
    log().info("Trying connection to '{}:{}'", address, port);
    int fd = -1;
    try {
      sockaddr_in target{};
      target.sin_family = AF_INET;
      target.sin_port = htons(static_cast<uint16_t>(port));
      if (::inet_pton(AF_INET, address.c_str(), &target.sin_addr) != 1)
        throw OSError(fmt::format("Not an IPv4 address: '{}'", address));
      fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (fd < 0) throw OSError(errno, std::strerror(errno));
      if (::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
        if (errno != EINPROGRESS) throw OSError(errno, std::strerror(errno));
        pollfd p{fd, POLLOUT, 0};
        int ready = ::poll(&p, 1, static_cast<int>(timeout * 1000));
        if (ready == 0) throw OSError("timed out");
        if (ready < 0) throw OSError(errno, std::strerror(errno));
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0) throw OSError(err, std::strerror(err));
      }
      result = true;
      ::shutdown(fd, SHUT_RDWR);
    } catch (const std::exception& e) {
      log().info("Connection to '{}:{}' failed: {}", address, port, error_text(e));
    }
    if (fd >= 0) ::close(fd);
    ended.store(true, std::memory_order_release);
  }
};

std::optional<std::string> resolve_ipv4(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (rc != 0) throw OSError(::gai_strerror(rc));
  char text[INET_ADDRSTRLEN] = {};
  auto* in = reinterpret_cast<sockaddr_in*>(found->ai_addr);
  ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
  ::freeaddrinfo(found);
  return std::string(text);
}

const char* kOldFormatWarning =
    "Your hostcontrol backend configuration uses an old format for broadcast addresses. Please "
    "use the following new format:\n"
    "{ \"<network-address>\": { \"<broadcast-address>\": <port-list> } }\n"
    "Example: { \"0.0.0.0/0\": { \"255.255.255.255\": [7, 9, 12287] } }";

}  // namespace

std::vector<BroadcastNetwork> parse_broadcast_addresses(const Value& option) {
  std::vector<BroadcastNetwork> table;
  if (!option.truthy()) {
    table.push_back({ip_network("0.0.0.0/0"), {{"255.255.255.255", kDefaultPorts}}});
    return table;
  }
  if (option.is_list()) {
    log().warning("{}", kOldFormatWarning);
    BroadcastNetwork all{ip_network("0.0.0.0/0"), {}};
    for (const Value& address : option.as_list())
      all.broadcasts.emplace_back(checked_address(forceUnicode(address)), kDefaultPorts);
    table.push_back(std::move(all));
    return table;
  }
  Value dict = forceDict(option);
  const Map& map = dict.as_map();
  if (!map.begin()->second.is_map()) {
    log().warning("{}", kOldFormatWarning);
    BroadcastNetwork all{ip_network("0.0.0.0/0"), {}};
    for (const auto& [address, ports] : map)
      all.broadcasts.emplace_back(checked_address(address), port_list(ports));
    table.push_back(std::move(all));
    return table;
  }
  for (const auto& [network, broadcasts] : map) {
    BroadcastNetwork entry{ip_network(network), {}};
    Value entries = forceDict(broadcasts);
    for (const auto& [address, ports] : entries.as_map())
      entry.broadcasts.emplace_back(checked_address(address), port_list(ports));
    table.push_back(std::move(entry));
  }
  return table;
}

std::string magic_packet(std::string_view hardware_address) {
  std::string hex;
  for (char c : hardware_address)
    if (c != ':') hex += c;
  if (hex.size() != 12 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    throw ValueError(fmt::format("Bad hardware address: '{}'", hardware_address));
  std::string mac;
  for (size_t i = 0; i < 12; i += 2)
    mac += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  std::string packet(6, '\xff');
  for (int i = 0; i < 16; ++i) packet += mac;
  return packet;
}

void send_broadcast(const std::string& address, int port, std::string_view packet) {
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(static_cast<uint16_t>(port));
  if (::inet_pton(AF_INET, address.c_str(), &target.sin_addr) != 1)
    throw OSError(fmt::format("Not an IPv4 address: '{}'", address));
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw OSError(errno, std::strerror(errno));
  int on = 1;
  ssize_t sent = -1;
  if (::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0)
    sent = ::sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&target),
                    sizeof target);
  int err = errno;
  ::close(fd);
  if (sent != static_cast<ssize_t>(packet.size())) throw OSError(err, std::strerror(err));
}

HostControlBackend::HostControlBackend(BackendPtr backend, const Map& options, Backend* context)
    : ExtendedBackend(std::move(backend), true, options, context) {
  Value broadcasts;
  for (const auto& [name, value] : options) {
    std::string key = unicode_lower(name);
    if (key == "zorvclientdport")
      port_ = static_cast<int>(forceInt(value));
    else if (key == "hostrpctimeout")
      rpc_timeout_ = static_cast<int>(forceInt(value));
    else if (key == "hostreachabletimeout")
      reachable_timeout_ = static_cast<int>(forceInt(value));
    else if (key == "resolvehostaddress")
      resolve_host_address_ = forceBool(value);
    else if (key == "maxconnections")
      max_connections_ = std::max<int>(1, static_cast<int>(forceInt(value)));
    else if (key == "broadcastaddresses")
      broadcasts = value;
  }
  broadcasts_ = parse_broadcast_addresses(broadcasts);
  add_methods();
}

HostControlBackend::~HostControlBackend() {
  MutexLock lock(abandoned_mutex_);
  for (auto& thread : abandoned_)
    if (thread.joinable()) thread.join();
}

std::string HostControlBackend::text_form() const {
  return fmt::format("<{}(resolveHostAddress={}, maxConnections={})>", class_name(),
                     resolve_host_address_ ? "True" : "False", max_connections_);
}

std::vector<std::string> HostControlBackend::select_hosts(const Value& host_ids) {
  Map filter{{"returnType", "str"}};
  if (host_ids.truthy()) filter.set("id", host_ids);
  std::vector<std::string> out;
  Value found = context().call("host_getIdents", filter);
  for (const Value& id : found.as_list()) out.push_back(id.as_string());
  return out;
}

std::string HostControlBackend::host_address(const ObjectPtr& host) {
  std::string id = host->get("id").as_string();
  std::optional<std::string> address;
  if (resolve_host_address_) {
    try {
      address = resolve_ipv4(id);
    } catch (const std::exception& e) {
      log().trace("Failed to lookup ip address for {}: {}", id, error_text(e));
    }
  }
  if (!address && host->get("ipAddress").truthy()) address = host->get("ipAddress").as_string();
  if (!address && !resolve_host_address_) {
    try {
      address = resolve_ipv4(id);
    } catch (const std::exception&) {
      throw BackendUnaccomplishableError(
          fmt::format("Failed to resolve ip address for host '{}'", id));
    }
  }
  if (!address)
    throw BackendUnaccomplishableError(fmt::format("Failed to get ip address for host '{}'", id));
  return *address;
}

void HostControlBackend::run_jobs(std::vector<std::shared_ptr<HostJob>> jobs, double timeout,
                                  const std::function<void(HostJob&)>& done,
                                  const std::function<void(HostJob&, double)>& given_up,
                                  bool probes) {
  struct Slot {
    std::shared_ptr<HostJob> job;
    std::thread thread;
  };
  std::list<Slot> pending;
  for (auto& job : jobs) pending.push_back({std::move(job), {}});
  int running = 0;
  while (!pending.empty()) {
    for (auto it = pending.begin(); it != pending.end();) {
      HostJob& job = *it->job;
      if (job.ended.load(std::memory_order_acquire)) {
        it->thread.join();
        done(job);
        --running;
        it = pending.erase(it);
        continue;
      }
      if (!it->thread.joinable()) {
        if (running < max_connections_) {
          if (probes)
            log().debug("Trying to check host reachable {}", job.host_id);
          else
            log().debug("Starting rpc to host {}", job.host_id);
          it->thread = std::thread([job = it->job] { job->run(); });
          ++running;
        }
        ++it;
        continue;
      }
      // A job whose thread has not yet noted its start is young, not old.
      double started = job.started.load(std::memory_order_acquire);
      double age = started > 0 ? now() - started : 0;
      if (age >= timeout + 5) {
        given_up(job, age);
        {
          MutexLock lock(abandoned_mutex_);
          abandoned_.push_back(std::move(it->thread));
        }
        --running;
        it = pending.erase(it);
        continue;
      }
      ++it;
    }
    if (!pending.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

Value HostControlBackend::agent_rpc(const std::vector<std::string>& host_ids,
                                    const std::string& method_name, const Value& params_value,
                                    const Value& timeout_value) {
  if (host_ids.empty()) throw BackendMissingDataError("No matching host ids found");
  std::vector<Value> id_values(host_ids.begin(), host_ids.end());
  Value ids = forceHostIdList(Value(id_values));
  std::string method = forceUnicode(Value(method_name));
  Value params = params_value.is_null() ? Value::list() : forceList(params_value);
  double timeout = timeout_value.truthy() ? forceFloat(timeout_value) : rpc_timeout_;

  Map results;
  std::vector<std::shared_ptr<HostJob>> jobs;
  for (const ObjectPtr& host : get_objects(context(), "host", Map{{"id", ids}})) {
    std::string id = host->get("id").as_string();
    try {
      int port = port_;
      try {
        auto states =
            get_objects(context(), "configState",
                        Map{{"configId", "zorvclientd.control_server.port"}, {"objectId", id}});
        if (!states.empty()) {
          const Value& values = states.front()->get("values");
          if (values.is_list() && !values.as_list().empty()) {
            port = static_cast<int>(forceInt(values.as_list().front()));
            log().info("Using port {} for zorvclientd at {}", port, id);
          }
        }
      } catch (const std::exception& e) {
        log().warning("Failed to read custom zorvclientd port for {}: {}", id, error_text(e));
      }
      std::string address = host_address(host);
      if (address.find(':') != std::string::npos) address = "[" + address + "]";
      log().debug("Using address '{}' for host '{}'", address, id);
      auto job = std::make_shared<RpcThread>();
      job->host_id = id;
      job->address = address;
      job->method = method;
      job->params = params;
      job->options.address = {fmt::format("https://{}:{}/zorvclientd", address, port)};
      job->options.username = "";
      const Value& key = host->get("zorvHostKey");
      job->options.password = key.is_string() ? key.as_string() : "";
      job->options.connect_timeout = std::max(rpc_timeout_, 0);
      job->options.jsonrpc_create_objects = true;
      job->options.jsonrpc_create_methods = true;
      if (client_options_hook_) client_options_hook_(job->options);
      // Each job ends by itself a while after the runner would give it up.
      job->io_timeout = timeout + 10;
      jobs.push_back(std::move(job));
    } catch (const std::exception& e) {
      results.set(id, outcome(Value(), Value(error_text(e))));
    }
  }
  run_jobs(
      std::move(jobs), timeout,
      [&](HostJob& base) {
        auto& job = static_cast<RpcThread&>(base);
        if (job.failed) {
          log().info("Rpc to host {} failed, error: {}", job.host_id, job.error);
          results.set(job.host_id, outcome(Value(), Value(job.error)));
        } else {
          log().info("Rpc to host {} successful, result: {}", job.host_id, job.result);
          results.set(job.host_id, outcome(job.result, Value()));
        }
      },
      [&](HostJob& job, double seconds) {
        log().info("Rpc to host {} (address: {}) timed out after {:.2f} seconds, terminating",
                   job.host_id, job.address, seconds);
        results.set(job.host_id, outcome(Value(), Value(timed_out(seconds))));
      },
      false);
  return Value(std::move(results));
}

Value HostControlBackend::reachable(const std::vector<std::string>& host_ids,
                                    const Value& timeout_value) {
  if (host_ids.empty()) throw BackendMissingDataError("No matching host ids found");
  std::vector<Value> id_values(host_ids.begin(), host_ids.end());
  Value ids = forceHostIdList(Value(id_values));
  double timeout = timeout_value.truthy() ? forceFloat(timeout_value) : reachable_timeout_;
  Map results;
  std::vector<std::shared_ptr<HostJob>> jobs;
  for (const ObjectPtr& host : get_objects(context(), "host", Map{{"id", ids}})) {
    std::string id = host->get("id").as_string();
    try {
      auto job = std::make_shared<ConnectionThread>();
      job->host_id = id;
      job->address = forceIpAddress(Value(host_address(host)));
      job->port = port_;
      job->timeout = std::max(reachable_timeout_, 0);
      jobs.push_back(std::move(job));
    } catch (const std::exception& e) {
      log().debug("Problem found: '{}'", error_text(e));
      results.set(id, Value(false));
    }
  }
  run_jobs(
      std::move(jobs), timeout,
      [&](HostJob& job) {
        results.set(job.host_id, Value(static_cast<ConnectionThread&>(job).result));
      },
      [&](HostJob& job, double seconds) {
        log().error(
            "Reachable check to host {} address {} timed out after {:.2f} seconds, "
            "terminating",
            job.host_id, job.address, seconds);
        results.set(job.host_id, Value(false));
      },
      true);
  return Value(std::move(results));
}

Value HostControlBackend::wake(const std::vector<std::string>& host_ids) {
  Map results;
  if (host_ids.empty()) return Value(std::move(results));
  std::vector<Value> id_values(host_ids.begin(), host_ids.end());
  auto hosts = get_objects(context(), "host", Map{{"id", Value(id_values)}},
                           {"hardwareAddress", "ipAddress"});
  for (const ObjectPtr& host : hosts) {
    std::string id = host->get("id").as_string();
    try {
      const Value& hardware = host->get("hardwareAddress");
      if (!hardware.truthy())
        throw BackendMissingDataError(
            fmt::format("Failed to get hardware address for host '{}'", id));
      std::string packet = magic_packet(hardware.as_string());

      std::vector<const BroadcastNetwork*> chosen;
      const Value& ip = host->get("ipAddress");
      std::optional<IpAddress> address;
      if (ip.truthy()) address = IpAddress::parse(ip.as_string());
      if (address) {
        const BroadcastNetwork* best = nullptr;
        for (const auto& entry : broadcasts_)
          if (entry.network.contains(*address) &&
              (!best || entry.network.prefixlen > best->network.prefixlen))
            best = &entry;
        if (best)
          chosen.push_back(best);
        else
          log().debug("No matching ip network found for host address '{}', using all broadcasts",
                      ip.as_string());
      }
      if (chosen.empty())
        for (const auto& entry : broadcasts_) chosen.push_back(&entry);

      for (const BroadcastNetwork* network : chosen)
        for (const auto& [broadcast, ports] : network->broadcasts) {
          log().debug("Sending data to network broadcast {} {} [{}]", network->network.compressed(),
                      broadcast, fmt::join(ports, ", "));
          for (int port : ports) {
            log().debug("Broadcasting to port {}", port);
            if (sender_)
              sender_(broadcast, port, packet);
            else
              send_broadcast(broadcast, port, packet);
          }
        }
      results.set(id, outcome(Value("sent"), Value()));
    } catch (const std::exception& e) {
      log().debug("Failed to wake host {}: {}", id, error_text(e));
      results.set(id, outcome(Value(), Value(error_text(e))));
    }
  }
  return Value(std::move(results));
}

void HostControlBackend::add_methods() {
  // (name, parameters after hostIds, agent method, params builder)
  auto rpc = [this](const std::string& method, const Value& host_ids, const Value& params,
                    const Value& timeout = Value()) {
    return agent_rpc(select_hosts(host_ids), method, params, timeout);
  };
  add_method(make_descriptor("hostControl_start", {{"hostIds", Value()}}),
             [this](CallArgs& a) { return wake(select_hosts(a[0])); });
  for (const char* verb : {"shutdown", "reboot"}) {
    add_method(make_descriptor(fmt::format("hostControl_{}", verb), {{"hostIds", Value()}}),
               [rpc, verb](CallArgs& a) {
                 if (!a[0].truthy()) throw BackendMissingDataError("No host ids given");
                 return rpc(verb, a[0], Value::list());
               });
  }
  add_method(
      make_descriptor("hostControl_fireEvent", {{"event"}, {"hostIds", Value()}}),
      [rpc](CallArgs& a) { return rpc("fireEvent", a[1], Value::list({forceUnicode(a[0])})); });
  add_method(make_descriptor("hostControl_showPopup", {{"message"},
                                                       {"hostIds", Value()},
                                                       {"mode", "prepend"},
                                                       {"addTimestamp", true},
                                                       {"displaySeconds", Value()}}),
             [rpc](CallArgs& a) {
               std::vector<Value> params{forceUnicode(a[0]), a[2], a[3]};
               if (!a[4].is_null()) params.emplace_back(forceInt(a[4]));
               return rpc("showPopup", a[1], Value(std::move(params)));
             });
  for (const char* verb : {"uptime", "getActiveSessions"}) {
    add_method(make_descriptor(fmt::format("hostControl_{}", verb), {{"hostIds", Value()}}),
               [rpc, verb](CallArgs& a) { return rpc(verb, a[0], Value::list()); });
  }
  add_method(
      make_descriptor(
          "hostControl_zorvclientdRpc",
          {{"method"}, {"params", Value::list()}, {"hostIds", Value()}, {"timeout", Value()}}),
      [rpc](CallArgs& a) { return rpc(forceUnicode(a[0]), a[2], a[1], a[3]); });
  add_method(make_descriptor("hostControl_reachable", {{"hostIds", Value()}, {"timeout", Value()}}),
             [this](CallArgs& a) { return reachable(select_hosts(a[0]), a[1]); });
  add_method(
      make_descriptor("hostControl_execute", {{"command"},
                                              {"hostIds", Value()},
                                              {"waitForEnding", true},
                                              {"captureStderr", true},
                                              {"encoding", Value()},
                                              {"timeout", 300}}),
      [rpc](CallArgs& a) {
        return rpc("execute", a[1], Value::list({forceUnicode(a[0]), a[2], a[3], a[4], a[5]}));
      });
}

HostControlSafeBackend::HostControlSafeBackend(BackendPtr backend, const Map& options,
                                               Backend* context)
    : HostControlBackend(std::move(backend), options, context) {
  // Each twin refuses to act on "every host" and then runs its original.
  static const char* const kNames[] = {
      "start",  "shutdown",          "reboot",         "fireEvent", "showPopup",
      "uptime", "getActiveSessions", "zorvclientdRpc", "reachable", "execute"};
  for (const char* name : kNames) {
    MethodPtr original = methods_.get(fmt::format("hostControl_{}", name));
    MethodDescriptor descriptor = original->descriptor;
    descriptor.name = fmt::format("hostControlSafe_{}", name);
    size_t host_ids = 0;
    while (descriptor.params[host_ids].name != "hostIds") ++host_ids;
    if (descriptor.name == "hostControlSafe_showPopup")
      for (auto& param : descriptor.params)
        if (param.name == "displaySeconds") param.default_value = Value(0);
    add_method(std::move(descriptor), [original, host_ids](CallArgs& a) {
      if (!a[host_ids].truthy()) throw BackendMissingDataError("No matching host ids found");
      return original->fn(a);
    });
  }
}

}  // namespace zorv::backend
