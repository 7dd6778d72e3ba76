// The client of the configuration service: addresses and credentials, TLS
// verification modes, connect/disconnect with listeners, the request primitive
// with its error mapping and 503 window, JSON-RPC, service methods by name,
// WebDAV transfer and the per-service CA trust file.
//
// Clients are shared (create() returns a shared_ptr): listener callbacks run
// on threads of their own that hold the client.
#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/errors.h"
#include "foundation/value.h"
#include "service/tls/certificates.h"
#include "service/http/http_transport.h"
#include "service/client/jsonrpc_methods.h"
#include "service/tls/verification.h"
#include "service/http/webdav.h"

namespace zorv::service {

inline constexpr const char* kLibraryVersion = "4.3.41.3";
inline constexpr const char* kZorvCaCertFile = "/etc/zorv/ssl/zorv-ca-cert.pem";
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

struct ServiceClientOptions {
  std::vector<std::string> address;
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::optional<std::string> totp;
  bool sso = false;
  std::optional<std::string> client_cert_file;
  std::optional<std::string> client_key_file;
  std::optional<std::string> client_key_password;
  std::optional<std::string> ca_cert_file;
  std::vector<std::string> verify;  // texts; empty: strict_check
  std::optional<std::string> session_cookie;
  long session_lifetime = 150;
  std::optional<std::string> proxy_url = "system";
  std::optional<std::string> user_agent;
  double connect_timeout = 10.0;
  double max_time_diff = 0.0;
  bool jsonrpc_create_objects = false;
  bool jsonrpc_create_methods = false;
};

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
  bool service_is_zorvclientd() const;
  std::string jsonrpc_path() const;

  // Credentials and session.
  std::optional<std::string> username() const;
  void set_username(std::optional<std::string> username);
  std::optional<std::string> password() const;
  void set_password(std::optional<std::string> password);
  std::optional<std::string> totp() const;
  void set_totp(std::optional<std::string> totp);
  std::optional<std::string> session_cookie() const;
  void set_session_cookie(const std::optional<std::string>& cookie);
  const std::vector<ServiceVerificationFlags>& verify() const { return verify_; }
  std::optional<std::string> ca_cert_file() const;
  const std::optional<std::string>& client_cert_file() const { return client_cert_file_; }
  const std::optional<std::string>& client_key_file() const { return client_key_file_; }
  const std::optional<std::string>& client_key_password() const { return client_key_password_; }
  const std::optional<std::string>& proxy_url() const { return proxy_url_; }
  const Headers& default_headers() const { return default_headers_; }
  double connect_timeout() const { return connect_timeout_; }
  // The proxy URL in force (none: direct) and the hosts reached directly.
  std::pair<std::optional<std::string>, std::string> effective_proxy() const;
  TlsVerify session_verify() const;

  // Connection.
  void connect(bool connect_messagebus = false);
  void disconnect();
  void assert_connected();
  void stop();
  bool connected() const { return connected_.load(); }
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
  bool messagebus_available();
  void assert_messagebus_connected();
  MessagebusHandle* connect_messagebus();
  void disconnect_messagebus();
  bool messagebus_connected() const;

  // Requests.
  std::string get_url(std::string_view path) const;
  Response raw_request(const std::string& method, const std::string& path,
                       const RequestOptions& options);  // the primitive, no connect
  Response request(const std::string& method, const std::string& path, RequestOptions options = {},
                   bool assert_connected = true);
  Response get(const std::string& path, RequestOptions options = {}, bool assert_connected = true);
  Response post(const std::string& path, RequestOptions options = {}, bool assert_connected = true);

  // JSON-RPC; `params` is a list, a map (named) or null.
  Value jsonrpc(const std::string& method, const Value& params = {},
                const JsonRpcOptions& options = {});
  // Methods by name.
  std::vector<Value> jsonrpc_interface() const;
  Value get_jsonrpc_method(const std::string& method) const;
  // Names of the offered methods, in interface order.
  std::vector<std::string> offered_methods() const;
  bool has_method(const std::string& name) const;
  Value call_method(const std::string& name, const std::vector<Value>& args, const Map& kwargs);
  void create_jsonrpc_methods();

  // WebDAV.
  std::vector<DAVFileInfo> webdav_content(const std::string& path, bool include_base_path = false);
  void download(const std::string& source, const std::string& destination,
                bool preserve_source_dir = true, const ProgressCallback& progress = {});
  void upload(const std::string& source, const std::string& path,
              const ProgressCallback& progress = {});
  void webdav_delete(const std::string& path);

  // CA trust file.
  static std::vector<Certificate> certs_from_pem(std::string_view text);
  std::vector<Certificate> read_ca_cert_file(bool with_lock = true);
  void write_ca_cert_file(const std::vector<Certificate>& certs, bool force = false,
                          bool with_lock = true);
  std::vector<Certificate> get_zorv_ca_certs(bool with_lock = true);
  ZorvCaState get_zorv_ca_certs_state();
  void handle_qel_zorv_ca_in_cert_file(const std::string& action);
  void fetch_ca_certs(bool skip_verify = false, bool force_write_ca_cert_file = false);
  const Certificate& builtin_ca() const { return builtin_ca_; }

  ClientHooks& hooks() { return hooks_; }

 private:
  explicit ServiceClient(ClientHooks hooks);
  void init(ServiceClientOptions options);
  void set_connected(bool value);
  void notify(const char* event, std::function<void(ServiceConnectionListener&)> call);
  std::vector<std::shared_ptr<ServiceConnectionListener>> listeners_snapshot();
  HttpRequest prepare(const std::string& method, const std::string& path,
                      const RequestOptions& options) const;
  void store_cookies(const Headers& headers);
  std::string cookie_header() const;
  Response connect_request(const std::vector<int>& accepted, const TlsVerify& verify,
                           const Headers& extra);
  Response single_sign_on(const TlsVerify& verify, const Headers& extra);
  void read_server_headers(const Response& response);
  void check_clock(const Response& response);
  void load_interface();
  std::string cookie_log_text(const std::string& name, const std::string& value) const;

  ClientHooks hooks_;
  mutable std::mutex state_mutex_;  // addresses, credentials, cookies, server facts
  std::vector<std::string> addresses_;
  size_t address_index_ = 0;
  bool address_index_set_ = false;
  std::string jsonrpc_path_ = "/rpc";
  std::optional<std::string> username_, password_, totp_;
  bool sso_ = false;
  std::vector<std::pair<std::string, std::string>> cookies_;
  std::optional<std::string> client_cert_file_, client_key_file_, client_key_password_;
  std::optional<std::string> given_ca_cert_file_;
  std::vector<ServiceVerificationFlags> verify_;
  TlsVerify session_verify_;
  long session_lifetime_ = 150;
  std::optional<std::string> proxy_url_;
  std::string user_agent_;
  double connect_timeout_ = 10, read_timeout_ = 60, max_time_diff_ = 0;
  Headers default_headers_;
  bool create_objects_ = false, create_methods_ = false;
  std::string server_name_;
  ServerVersion server_version_;
  bool messagebus_available_ = false;
  std::optional<std::string> new_host_id_, new_host_key_;
  std::atomic<bool> connected_{false};

  std::mutex connect_mutex_, bus_connect_mutex_, listener_mutex_, ca_mutex_;
  std::vector<std::shared_ptr<ServiceConnectionListener>> listeners_;
  std::mutex unavailable_mutex_;
  std::exception_ptr unavailable_;  // the remembered 503, raised again as is
  double unavailable_until_ = 0;
  std::optional<std::string> effective_proxy_;  // none: no proxy
  std::string effective_no_proxy_;

  // Interface description: published as immutable snapshots.
  struct Interface {
    std::vector<Value> records;
    std::map<std::string, Map> param_maps;
    std::map<std::string, MethodSignature> methods;
    std::vector<std::string> method_order;
  };
  mutable std::mutex interface_mutex_;
  std::shared_ptr<const Interface> interface_ = std::make_shared<Interface>();
  std::shared_ptr<const Interface> offered_ = std::make_shared<Interface>();

  Certificate builtin_ca_;
  std::unique_ptr<HttpTransport> transport_;
  std::unique_ptr<MessagebusHandle> messagebus_;

  std::mutex callbacks_mutex_;
  std::condition_variable callbacks_done_;
  int callbacks_running_ = 0;
};

}  // namespace zorv::service
