// The host-control layers: wake-on-LAN, reachability probes and JSON-RPC
// calls to the client agent of managed hosts, many hosts in parallel under a
// limit on simultaneous jobs and a time-out per job. HostControlSafeBackend
// adds twins that refuse to act without host ids. A call runs on the
// caller's thread, which alone reads and writes the result; each job runs on
// a thread of its own and writes only its own fields. The destructor waits
// for jobs that were given up (each has its own bounded I/O time-out).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "backend/backend.h"
#include "foundation/network/ip_address.h"
#include "foundation/threads/mutex.h"
#include "service/client/service_client.h"

namespace zorv::backend {

// One entry of the wake-on-LAN broadcast table: a network and, in order, its
// broadcast addresses with their UDP ports.
struct BroadcastNetwork {
  IpNetwork network;
  std::vector<std::pair<std::string, std::vector<int>>> broadcasts;
};

// The table from option form 1, 2 or 3; the old forms log the three-line
// warning. ValueError for a network with host bits set or a bad address.
std::vector<BroadcastNetwork> parse_broadcast_addresses(const Value& option);

// The wake-on-LAN packet of a hardware address: six 0xFF bytes, then the six
// address bytes sixteen times. ValueError for an address that is not six
// hexadecimal bytes.
std::string magic_packet(std::string_view hardware_address);

// Sends `packet` to address:port on a new UDP socket with broadcasting
// allowed. Throws OSError.
void send_broadcast(const std::string& address, int port, std::string_view packet);

// A job of the parallel runner: one thread, fields written once by it.
struct HostJob {
  virtual ~HostJob() = default;
  virtual void run() = 0;
  std::string host_id;
  std::string address;
  std::atomic<double> started{0};
  std::atomic<bool> ended{false};
};

class HostControlBackend : public ExtendedBackend {
 public:
  // Options (case-insensitive): zorvclientdport, hostrpctimeout,
  // hostreachabletimeout, resolvehostaddress, maxconnections,
  // broadcastaddresses.
  HostControlBackend(BackendPtr backend, const Map& options = {}, Backend* context = nullptr);
  ~HostControlBackend() override;

  std::string class_name() const override { return "HostControlBackend"; }
  std::string text_form() const override;

  // Seams: the agent's service-client options (tests add their CA file) and
  // the datagram sender of wake-on-LAN.
  using ClientOptionsHook = std::function<void(service::ServiceClientOptions&)>;
  using DatagramSender =
      std::function<void(const std::string& address, int port, std::string_view packet)>;
  void set_client_options_hook(ClientOptionsHook hook) { client_options_hook_ = std::move(hook); }
  void set_datagram_sender(DatagramSender sender) { sender_ = std::move(sender); }

  int zorvclientd_port() const { return port_; }
  int host_rpc_timeout() const { return rpc_timeout_; }
  int max_connections() const { return max_connections_; }
  const std::vector<BroadcastNetwork>& broadcast_addresses() const { return broadcasts_; }

 protected:
  // Ids of the selected hosts (every host for null or an empty list).
  std::vector<std::string> select_hosts(const Value& host_ids);
  Value agent_rpc(const std::vector<std::string>& host_ids, const std::string& method,
                  const Value& params, const Value& timeout);
  Value reachable(const std::vector<std::string>& host_ids, const Value& timeout);
  Value wake(const std::vector<std::string>& host_ids);

 private:
  void add_methods();
  std::string host_address(const ObjectPtr& host);
  // Runs the jobs, at most max_connections at once; calls `done` for a job
  // that ended and `given_up` (with the seconds it ran) for one given up.
  void run_jobs(std::vector<std::shared_ptr<HostJob>> jobs, double timeout,
                const std::function<void(HostJob&)>& done,
                const std::function<void(HostJob&, double)>& given_up, bool probes);

  int port_ = 4441;
  int rpc_timeout_ = 15;
  int reachable_timeout_ = 3;
  bool resolve_host_address_ = false;
  int max_connections_ = 50;
  std::vector<BroadcastNetwork> broadcasts_;
  ClientOptionsHook client_options_hook_;
  DatagramSender sender_;
  Mutex abandoned_mutex_;
  // Given-up jobs, joined at destruction.
  std::vector<std::thread> abandoned_ ZORV_GUARDED_BY(abandoned_mutex_);
};

class HostControlSafeBackend : public HostControlBackend {
 public:
  HostControlSafeBackend(BackendPtr backend, const Map& options = {}, Backend* context = nullptr);
  std::string class_name() const override { return "HostControlSafeBackend"; }
};

}  // namespace zorv::backend
