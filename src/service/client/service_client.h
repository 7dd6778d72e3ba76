// The client of the configuration service: addresses and credentials, TLS
// verification modes, connect/disconnect with listeners, the request primitive
// with its error mapping and 503 window, JSON-RPC, service methods by name,
// WebDAV transfer and the per-service CA trust file.
//
// Clients are shared (create() returns a shared_ptr): listener callbacks run
// on threads of their own that hold the client. Every method may be called
// from any thread. The client delegates to parts that own their state and
// lock (session_credentials.h, method_interface.h, unavailable_window.h,
// tls/ca_trust_file.h); what never changes after construction is in one
// const ServiceClientConfig (client_options.h).
#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/errors.h"
#include "foundation/legacy/general.h"
#include "foundation/threads/mutex.h"
#include "foundation/value.h"
#include "service/client/client_options.h"
#include "service/client/jsonrpc_methods.h"
#include "service/client/method_interface.h"
#include "service/client/session_credentials.h"
#include "service/client/unavailable_window.h"
#include "service/http/http_transport.h"
#include "service/http/webdav.h"
#include "service/tls/ca_trust_file.h"
#include "service/tls/certificates.h"
#include "service/tls/verification.h"

namespace zorv::service {

inline constexpr const char* kLibraryVersion = legacy::ZORV_COMMON_VERSION;
inline constexpr const char* MIN_VERSION_GZIP = "4.2.0.0";
inline constexpr const char* MIN_VERSION_MSGPACK = "4.2.0.171";
inline constexpr const char* MIN_VERSION_LZ4 = "4.2.0.171";
inline constexpr const char* MIN_VERSION_SESSION_API = "4.2.0.285";
inline constexpr const char* MIN_VERSION_MESSAGEBUS = "4.2.0.287";
inline constexpr const char* MIN_VERSION_CA_CERTS = "4.3.18.15";

// The built-in maker CA (PEM).
extern const char* const QEL_ZORV_CA;

// A dotted version; unknown is empty (compares as 0).
struct ServerVersion {
  std::vector<long> parts;
  static ServerVersion parse(std::string_view text);  // ValueError when not dotted numbers
  std::string str() const;
  bool at_least(std::string_view other) const;
};
int compare_dotted(const std::vector<long>& a, const std::vector<long>& b);

class ServiceClient;

class ServiceConnectionListener {
 public:
  virtual ~ServiceConnectionListener() = default;
  virtual void connection_open(ServiceClient& client) {}
  virtual void connection_established(ServiceClient& client) {}
  virtual void connection_closed(ServiceClient& client) {}
  virtual void connection_failed(ServiceClient& client, const std::exception_ptr& error) {}
  virtual void address_changed(ServiceClient& client, const std::string& address) {}
};

// What the client needs of its message bus; the bus itself is built elsewhere
// and installed through set_messagebus_factory().
class MessagebusHandle {
 public:
  virtual ~MessagebusHandle() = default;
  virtual void connect(bool wait) = 0;
  virtual void disconnect(bool wait) = 0;
  virtual void stop() = 0;
  virtual bool connected() const = 0;
};
using MessagebusFactory = std::function<std::unique_ptr<MessagebusHandle>(ServiceClient&)>;
// Replaces the bus every new client gets; an empty factory restores the
// default (the message-bus client of service/bus/messagebus.h).
void set_messagebus_factory(MessagebusFactory factory);
// The default: defined by the message-bus client.
std::unique_ptr<MessagebusHandle> make_default_messagebus(ServiceClient& client);

struct Response {
  int status_code = 0;
  std::string reason;
  Headers headers;
  std::string content;
};

// Seams for the clocks and the clock setter; tests replace them.
struct ClientHooks {
  std::function<double()> monotonic;  // seconds
  std::function<double()> wall_now;   // seconds since the epoch, UTC
  std::function<void(double epoch)> set_system_time;
  // Called before each attempt of the request primitive; a returned text is
  // treated as a TLS failure with that text (fault injection).
  std::function<std::optional<std::string>()> tls_fault;
  // Random wait of the "permission denied" retry, in seconds.
  std::function<double()> retry_wait;
  // Opens `url` in the desktop's web browser (single sign-on); throws on failure.
  std::function<void(const std::string& url)> open_browser;
};
ClientHooks default_client_hooks();

struct RequestOptions {
  std::optional<Headers> headers;
  std::optional<double> connect_timeout;
  std::optional<double> write_timeout;
  std::optional<double> read_timeout;
  std::optional<std::string> data;
  BodyReader body_reader;
  int64_t body_size = -1;
  std::optional<TlsVerify> verify;
  // None: the default set; an empty set accepts every status.
  std::optional<std::vector<int>> allow_status_codes;
  BodySink sink;  // stream an accepted body here
  // The whole exchange within this many seconds (0: no limit).
  double total_timeout = 0;
  // A file transfer: the transport's minimum-rate rule applies.
  bool long_transfer = false;
};

struct JsonRpcOptions {
  std::optional<double> connect_timeout;
  std::optional<double> read_timeout;  // none or 0: by method
  bool return_result_only = true;
  std::optional<bool> create_objects;
  bool assert_connected = true;
};

class ServiceClient : public std::enable_shared_from_this<ServiceClient> {
 public:
  // Throws ValueError for bad options (verification flag, address, cookie)
  // and RuntimeError when the client key cannot be loaded.
  static std::shared_ptr<ServiceClient> create(ServiceClientOptions options,
                                               ClientHooks hooks = default_client_hooks());
  ~ServiceClient();
  ServiceClient(const ServiceClient&) = delete;
  ServiceClient& operator=(const ServiceClient&) = delete;

  // Addresses.
  std::vector<std::string> addresses() const;
  void set_addresses(const std::vector<std::string>& addresses);
  size_t address_index() const;
  void set_address_index(size_t index);
  std::string base_url() const;  // ValueError "Service address undefined"
  [[nodiscard]] bool service_is_zorvclientd() const;
  std::string jsonrpc_path() const;

  // Credentials and session.
  std::optional<std::string> username() const { return credentials_.username(); }
  void set_username(std::optional<std::string> username);
  std::optional<std::string> password() const { return credentials_.password(); }
  void set_password(std::optional<std::string> password);
  std::optional<std::string> totp() const { return credentials_.totp(); }
  void set_totp(std::optional<std::string> totp);
  std::optional<std::string> session_cookie() const { return credentials_.session_cookie(); }
  void set_session_cookie(const std::optional<std::string>& cookie);
  const std::vector<ServiceVerificationFlags>& verify() const { return config_.verify; }
  std::optional<std::string> ca_cert_file() const;
  const std::optional<std::string>& client_cert_file() const {
    return credentials_.client_cert_file();
  }
  const std::optional<std::string>& client_key_file() const {
    return credentials_.client_key_file();
  }
  const std::optional<std::string>& client_key_password() const {
    return credentials_.client_key_password();
  }
  const std::optional<std::string>& proxy_url() const { return config_.proxy_url; }
  const Headers& default_headers() const { return config_.default_headers; }
  double connect_timeout() const { return config_.connect_timeout; }
  // The proxy URL in force (none: direct) and the hosts reached directly.
  std::pair<std::optional<std::string>, std::string> effective_proxy() const;
  TlsVerify session_verify() const;
  const ServiceClientConfig& config() const { return config_; }

  // Connection. connect() returns at once while another connect() runs;
  // assert_connected() waits for it.
  void connect(bool connect_messagebus = false);
  void disconnect();
  void assert_connected();
  void stop();
  [[nodiscard]] bool connected() const { return connected_.load(); }
  // For the message bus: clears or sets the flag without listener events and
  // without forgetting the server facts.
  void set_connected_by_messagebus(bool value) { connected_.store(value); }
  std::string server_name() const;
  ServerVersion server_version() const;
  std::optional<std::string> new_host_id() const;
  std::optional<std::string> new_host_key() const;
  void register_connection_listener(const std::shared_ptr<ServiceConnectionListener>& listener);
  void unregister_connection_listener(const std::shared_ptr<ServiceConnectionListener>& listener);

  // Message bus (installed by the bus component).
  MessagebusHandle* messagebus() const { return messagebus_.get(); }
  [[nodiscard]] bool messagebus_available();
  void assert_messagebus_connected();
  MessagebusHandle* connect_messagebus();
  void disconnect_messagebus();
  [[nodiscard]] bool messagebus_connected() const;

  // Requests. A status outside the accepted ones raises the service error of
  // its class; with an empty accepted set the caller must check the status.
  std::string get_url(std::string_view path) const;
  [[nodiscard]] Response raw_request(const std::string& method, const std::string& path,
                                     const RequestOptions& options);  // the primitive, no connect
  [[nodiscard]] Response request(const std::string& method, const std::string& path,
                                 RequestOptions options = {}, bool assert_connected = true);
  [[nodiscard]] Response get(const std::string& path, RequestOptions options = {},
                             bool assert_connected = true);
  [[nodiscard]] Response post(const std::string& path, RequestOptions options = {},
                              bool assert_connected = true);

  // JSON-RPC; `params` is a list, a map (named) or null.
  Value jsonrpc(const std::string& method, const Value& params = {},
                const JsonRpcOptions& options = {});
  // Methods by name.
  std::vector<Value> jsonrpc_interface() const { return interface_.records(); }
  Value get_jsonrpc_method(const std::string& method) const { return interface_.record(method); }
  // Names of the offered methods, in interface order.
  std::vector<std::string> offered_methods() const { return interface_.offered_names(); }
  [[nodiscard]] bool has_method(const std::string& name) const { return interface_.offers(name); }
  Value call_method(const std::string& name, const std::vector<Value>& args, const Map& kwargs);
  void create_jsonrpc_methods() { interface_.offer_all(); }

  // WebDAV.
  std::vector<DAVFileInfo> webdav_content(const std::string& path, bool include_base_path = false);
  void download(const std::string& source, const std::string& destination,
                bool preserve_source_dir = true, const ProgressCallback& progress = {});
  void upload(const std::string& source, const std::string& path,
              const ProgressCallback& progress = {});
  void webdav_delete(const std::string& path);

  // CA trust file; `with_lock` false when the caller already serializes.
  static std::vector<Certificate> certs_from_pem(std::string_view text) {
    return CaTrustFile::certs_from_pem(text);
  }
  std::vector<Certificate> read_ca_cert_file(bool with_lock = true) {
    return ca_trust_.read(with_lock ? CaFileLock::kTake : CaFileLock::kSkip);
  }
  void write_ca_cert_file(const std::vector<Certificate>& certs, bool force = false,
                          bool with_lock = true) {
    ca_trust_.write(certs, force, with_lock ? CaFileLock::kTake : CaFileLock::kSkip);
  }
  std::vector<Certificate> get_zorv_ca_certs(bool with_lock = true) {
    return ca_trust_.certs(with_lock ? CaFileLock::kTake : CaFileLock::kSkip);
  }
  [[nodiscard]] ZorvCaState get_zorv_ca_certs_state() { return ca_trust_.state(hooks_.wall_now); }
  void handle_qel_zorv_ca_in_cert_file(const std::string& action) {
    ca_trust_.handle_builtin_ca(action);
  }
  void fetch_ca_certs(bool skip_verify = false, bool force_write_ca_cert_file = false);
  const Certificate& builtin_ca() const { return ca_trust_.builtin_ca(); }

  const ClientHooks& hooks() const { return hooks_; }

 private:
  ServiceClient(ServiceClientOptions options, ClientHooks hooks);
  void set_connected(bool value);
  void notify(const char* event, std::function<void(ServiceConnectionListener&)> call);
  std::vector<std::shared_ptr<ServiceConnectionListener>> listeners_snapshot();
  HttpRequest prepare(const std::string& method, const std::string& path,
                      const RequestOptions& options) const;
  void establish();  // one connect attempt over the addresses
  Response connect_request(const std::vector<int>& accepted, const TlsVerify& verify,
                           const Headers& extra);
  Response single_sign_on(const TlsVerify& verify, const Headers& extra);
  void read_server_headers(const Response& response);
  void check_clock(const Response& response);
  void load_interface();

  // Init-only: set by the constructor, read without a lock.
  const ClientHooks hooks_;
  SessionCredentials credentials_;  // first: its secrets are registered before anything logs
  const ServiceClientConfig config_;
  CaTrustFile ca_trust_;
  MethodInterface interface_;
  UnavailableWindow unavailable_;
  std::atomic<bool> connected_{false};
  std::unique_ptr<HttpTransport> transport_;
  std::unique_ptr<MessagebusHandle> messagebus_;  // set by create(), then init-only

  // Lock order: a lock listed here is never taken while one listed below it
  // is held. The parts above take only their own lock, never while one of
  // these is held, and call out to nothing while holding it; listeners,
  // hooks and Python are called with no lock held.
  //   connect_mutex_      guards the "connecting" flag only; connect() runs
  //                       without it, so concurrent connects return at once
  //   bus_connect_mutex_  held while the bus connects (the bus thread reads
  //                       addresses and credentials meanwhile)
  //   state_mutex_, listener_mutex_, callbacks_mutex_: leaves
  mutable Mutex connect_mutex_ ZORV_ACQUIRED_BEFORE(state_mutex_);
  bool connecting_ ZORV_GUARDED_BY(connect_mutex_) = false;
  std::condition_variable connect_done_;

  Mutex bus_connect_mutex_ ZORV_ACQUIRED_BEFORE(state_mutex_);

  mutable Mutex state_mutex_;  // addresses, server facts, session verification
  std::vector<std::string> addresses_ ZORV_GUARDED_BY(state_mutex_);
  size_t address_index_ ZORV_GUARDED_BY(state_mutex_) = 0;
  bool address_index_set_ ZORV_GUARDED_BY(state_mutex_) = false;
  std::string jsonrpc_path_ ZORV_GUARDED_BY(state_mutex_) = "/rpc";
  TlsVerify session_verify_ ZORV_GUARDED_BY(state_mutex_);
  std::optional<std::string> effective_proxy_ ZORV_GUARDED_BY(state_mutex_);  // none: no proxy
  std::string effective_no_proxy_ ZORV_GUARDED_BY(state_mutex_);
  std::string server_name_ ZORV_GUARDED_BY(state_mutex_);
  ServerVersion server_version_ ZORV_GUARDED_BY(state_mutex_);
  bool messagebus_available_ ZORV_GUARDED_BY(state_mutex_) = false;
  std::optional<std::string> new_host_id_ ZORV_GUARDED_BY(state_mutex_);
  std::optional<std::string> new_host_key_ ZORV_GUARDED_BY(state_mutex_);

  Mutex listener_mutex_;
  std::vector<std::shared_ptr<ServiceConnectionListener>> listeners_
      ZORV_GUARDED_BY(listener_mutex_);

  Mutex callbacks_mutex_;  // listener threads still running, for stop()
  int callbacks_running_ ZORV_GUARDED_BY(callbacks_mutex_) = 0;
  std::condition_variable callbacks_done_;
};

}  // namespace zorv::service
