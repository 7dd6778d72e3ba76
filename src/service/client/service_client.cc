// Set-up of a service client: options, credentials, cookies, addresses and
// the session's fixed headers.
#include "service/client/service_client.h"

#include <fmt/format.h>
#include <time.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "foundation/logging/logger.h"
#include "foundation/numbers.h"
#include "foundation/process/environment.h"
#include "service/client/address.h"
#include "service/client/secrets.h"

namespace zorv::service {
namespace {

logging::Logger& log() { return logging::get_logger("zorvcommon.general"); }

struct FactorySlot {
  Mutex mutex;
  MessagebusFactory factory ZORV_GUARDED_BY(mutex);
};
FactorySlot& bus_factory() {
  static FactorySlot slot;
  return slot;
}

const char* const kNoProxyAddresses = "localhost,127.0.0.1,ip6-localhost,ip6-loopback,::1";

std::optional<std::string> env(const char* name) {
  auto v = get_environment_variable(name);
  if (!v || v->empty()) return std::nullopt;
  return v;
}

}  // namespace

void set_messagebus_factory(MessagebusFactory factory) {
  FactorySlot& slot = bus_factory();
  MutexLock lock(slot.mutex);
  slot.factory = std::move(factory);
}

ServerVersion ServerVersion::parse(std::string_view text) {
  ServerVersion v;
  std::string part;
  auto flush = [&] {
    // A part that is empty or beyond any number is no version at all: a
    // made-up number in its place would open gates the server never named.
    auto number = parse_int64(part);
    if (!number) throw ValueError(fmt::format("Invalid version: {}", py_repr_string(text)));
    v.parts.push_back(static_cast<long>(*number));
    part.clear();
  };
  for (char c : text) {
    if (c == '.')
      flush();
    else if (c >= '0' && c <= '9')
      part += c;
    else
      throw ValueError(fmt::format("Invalid version: {}", py_repr_string(text)));
  }
  flush();
  return v;
}

std::string ServerVersion::str() const {
  if (parts.empty()) return "0";
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? "." : "") + std::to_string(parts[i]);
  return out;
}

int compare_dotted(const std::vector<long>& a, const std::vector<long>& b) {
  for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    long x = i < a.size() ? a[i] : 0, y = i < b.size() ? b[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

bool ServerVersion::at_least(std::string_view other) const {
  return compare_dotted(parts, parse(other).parts) >= 0;
}

ClientHooks default_client_hooks() {
  ClientHooks h;
  h.monotonic = [] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
  h.wall_now = [] {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  h.set_system_time = [](double epoch) {
    timespec ts{static_cast<time_t>(epoch),
                static_cast<long>((epoch - static_cast<double>(static_cast<time_t>(epoch))) * 1e9)};
    if (clock_settime(CLOCK_REALTIME, &ts) != 0) OSError::raise(errno);
  };
  h.retry_wait = [] {
    static thread_local std::mt19937 gen{std::random_device{}()};
    return std::uniform_int_distribution<int>(500, 3000)(gen) / 1000.0;
  };
  return h;
}

namespace {

ClientHooks with_defaults(ClientHooks hooks) {
  ClientHooks d = default_client_hooks();
  if (!hooks.monotonic) hooks.monotonic = d.monotonic;
  if (!hooks.wall_now) hooks.wall_now = d.wall_now;
  if (!hooks.set_system_time) hooks.set_system_time = d.set_system_time;
  if (!hooks.retry_wait) hooks.retry_wait = d.retry_wait;
  return hooks;
}

}  // namespace

ServiceClientConfig ServiceClientConfig::from(const ServiceClientOptions& o) {
  ServiceClientConfig c;
  c.sso = o.sso;
  c.ca_cert_file = o.ca_cert_file;
  c.verify = normalize_verify_flags(o.verify);
  c.session_lifetime = std::max(1L, o.session_lifetime);
  c.proxy_url = o.proxy_url;
  c.user_agent =
      o.user_agent ? *o.user_agent : fmt::format("zorv-service-client/{}", kLibraryVersion);
  c.connect_timeout = std::max(0.0, o.connect_timeout);
  c.max_time_diff = o.max_time_diff;
  c.create_objects = o.jsonrpc_create_objects;
  c.create_methods = o.jsonrpc_create_methods;
  c.default_headers.add("User-Agent", c.user_agent);
  c.default_headers.add("X-zorv-version", kLibraryVersion);
  c.default_headers.add("X-zorv-session-lifetime", std::to_string(c.session_lifetime));
  return c;
}

ServiceClient::ServiceClient(ServiceClientOptions o, ClientHooks hooks)
    : hooks_(with_defaults(std::move(hooks))),
      credentials_(
          o.username, o.password, o.totp,
          ClientCertificateFiles{o.client_cert_file, o.client_key_file, o.client_key_password}),
      config_(ServiceClientConfig::from(o)),
      ca_trust_([this] { return ca_cert_file(); }, load_certificate_pem(QEL_ZORV_CA)),
      transport_(std::make_unique<HttpTransport>()) {
  set_session_cookie(o.session_cookie);
  // libcurl reads no CA-bundle variable of the environment: nothing can
  // override the verification set here.
  set_addresses(o.address);
  TlsVerify verify;
  if (has_flag(config_.verify, ServiceVerificationFlags::ACCEPT_ALL))
    verify = TlsVerify::off();
  else if (!addresses().empty() && ca_cert_file())
    verify = TlsVerify::file(*ca_cert_file());
  else
    verify = TlsVerify::system();
  MutexLock lock(state_mutex_);
  session_verify_ = verify;
}

std::shared_ptr<ServiceClient> ServiceClient::create(ServiceClientOptions options,
                                                     ClientHooks hooks) {
  std::shared_ptr<ServiceClient> client(new ServiceClient(std::move(options), std::move(hooks)));
  // The bus holds the client weakly: it is made once the client is shared.
  MessagebusFactory factory;
  {
    FactorySlot& slot = bus_factory();
    MutexLock lock(slot.mutex);
    factory = slot.factory;
  }
  client->messagebus_ = factory ? factory(*client) : make_default_messagebus(*client);
  return client;
}

ServiceClient::~ServiceClient() {
  if (messagebus_) messagebus_->stop();
}

std::vector<std::string> ServiceClient::addresses() const {
  MutexLock lock(state_mutex_);
  return addresses_;
}

void ServiceClient::set_addresses(const std::vector<std::string>& addresses) {
  std::vector<std::string> old;
  {
    MutexLock lock(state_mutex_);
    old = addresses_;
  }
  std::vector<std::string> fresh;
  for (const auto& a : addresses) {
    if (a.empty()) continue;
    auto parsed = parse_service_address(a);
    if (parsed.has_user_part) {
      auto user = username();
      if (!parsed.user.empty()) {
        if (user && !user->empty() && *user != parsed.user)
          throw ValueError("Different usernames supplied");
        set_username(parsed.user);
      }
      if (!parsed.password.empty()) {
        register_secret(parsed.password);
        auto pw = password();
        if (pw && !pw->empty() && *pw != parsed.password)
          throw ValueError("Different passwords supplied");
        set_password(parsed.password);
      }
    }
    fresh.push_back(parsed.base + parsed.path);
  }
  {
    MutexLock lock(state_mutex_);
    addresses_ = fresh;
  }
  if (fresh != old) {
    {
      MutexLock lock(state_mutex_);
      address_index_set_ = false;
    }
    set_address_index(0);
  }
}

size_t ServiceClient::address_index() const {
  MutexLock lock(state_mutex_);
  return address_index_;
}

void ServiceClient::set_address_index(size_t index) {
  std::string address;
  bool changed;
  {
    MutexLock lock(state_mutex_);
    if (index >= addresses_.size()) index = 0;
    changed = !address_index_set_ || index != address_index_;
    address_index_ = index;
    address_index_set_ = true;
    if (addresses_.empty()) return;
    address = addresses_[index];
  }
  log().debug("Now using service address: {}", py_repr_string(strip_user_part(address)));
  auto parsed = parse_service_address(address);
  std::string path = parsed.path;
  while (!path.empty() && path.back() == '/') path.pop_back();
  std::optional<std::string> proxy;
  std::string no_proxy = kNoProxyAddresses;
  const std::optional<std::string>& proxy_url = config_.proxy_url;
  if (proxy_url && *proxy_url == "system") {
    proxy = env("https_proxy");
    if (!proxy) proxy = env("HTTPS_PROXY");
    if (auto np = env("no_proxy"))
      no_proxy += "," + *np;
    else if (auto np2 = env("NO_PROXY"))
      no_proxy += "," + *np2;
  } else if (proxy_url && !proxy_url->empty() && *proxy_url != "none") {
    proxy = proxy_url;
  }
  {
    MutexLock lock(state_mutex_);
    if (!path.empty() && path != "/rpc") jsonrpc_path_ = path;
    effective_proxy_ = proxy;
    effective_no_proxy_ = no_proxy;
  }
  if (changed)
    for (auto& l : listeners_snapshot()) l->address_changed(*this, strip_user_part(address));
}

std::string ServiceClient::base_url() const {
  MutexLock lock(state_mutex_);
  if (addresses_.empty()) throw ValueError("Service address undefined");
  // The user part never leaves the client: credentials travel in the
  // Authorization header only.
  return strip_user_part(parse_service_address(addresses_[address_index_]).base);
}

bool ServiceClient::service_is_zorvclientd() const {
  std::string base;
  {
    MutexLock lock(state_mutex_);
    if (addresses_.empty()) return false;
    base = addresses_[address_index_];
  }
  auto parsed = parse_service_address(base);
  return parsed.port == kZorvclientdPort && is_local_address(base);
}

std::string ServiceClient::jsonrpc_path() const {
  MutexLock lock(state_mutex_);
  return jsonrpc_path_;
}

void ServiceClient::set_username(std::optional<std::string> username) {
  credentials_.set_username(std::move(username));
}
void ServiceClient::set_password(std::optional<std::string> password) {
  credentials_.set_password(std::move(password));
}
void ServiceClient::set_totp(std::optional<std::string> totp) {
  credentials_.set_totp(std::move(totp));
}
void ServiceClient::set_session_cookie(const std::optional<std::string>& cookie) {
  credentials_.set_session_cookie(cookie);
}

std::optional<std::string> ServiceClient::ca_cert_file() const {
  if (config_.ca_cert_file) return config_.ca_cert_file;
  if (has_flag(config_.verify, ServiceVerificationFlags::ZORV_CA))
    return get_ca_cert_file_path(base_url());
  return std::nullopt;
}

std::pair<std::optional<std::string>, std::string> ServiceClient::effective_proxy() const {
  MutexLock lock(state_mutex_);
  return {effective_proxy_, effective_no_proxy_};
}

TlsVerify ServiceClient::session_verify() const {
  MutexLock lock(state_mutex_);
  return session_verify_;
}

std::string ServiceClient::server_name() const {
  MutexLock lock(state_mutex_);
  return server_name_;
}
ServerVersion ServiceClient::server_version() const {
  MutexLock lock(state_mutex_);
  return server_version_;
}
std::optional<std::string> ServiceClient::new_host_id() const {
  MutexLock lock(state_mutex_);
  return new_host_id_;
}
std::optional<std::string> ServiceClient::new_host_key() const {
  MutexLock lock(state_mutex_);
  return new_host_key_;
}

}  // namespace zorv::service
