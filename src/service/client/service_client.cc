// Set-up of a service client: options, credentials, cookies, addresses and
// the session's fixed headers.
#include "service/client/service_client.h"

#include <fmt/format.h>
#include <time.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <random>

#include "foundation/process/environment.h"
#include "foundation/logging/logger.h"
#include "foundation/numbers.h"
#include "service/client/address.h"
#include "service/client/secrets.h"

namespace zorv::service {
namespace {

logging::Logger& log() { return logging::get_logger("zorvcommon.general"); }

std::mutex factory_mutex;
MessagebusFactory& bus_factory() {
  static MessagebusFactory f;
  return f;
}

const char* const kNoProxyAddresses = "localhost,127.0.0.1,ip6-localhost,ip6-loopback,::1";

std::optional<std::string> env(const char* name) {
  auto v = get_environment_variable(name);
  if (!v || v->empty()) return std::nullopt;
  return v;
}

}  // namespace

void set_messagebus_factory(MessagebusFactory factory) {
  std::lock_guard lock(factory_mutex);
  bus_factory() = std::move(factory);
}

ServerVersion ServerVersion::parse(std::string_view text) {
  ServerVersion v;
  std::string part;
  auto flush = [&] {
    if (part.empty()) throw ValueError(fmt::format("Invalid version: {}", py_repr_string(text)));
    // Digits beyond the range compare above every gate, as the numbers would.
    v.parts.push_back(parse_int64(part).value_or(std::numeric_limits<long>::max()));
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

ServiceClient::ServiceClient(ClientHooks hooks)
    : hooks_(std::move(hooks)),
      builtin_ca_(load_certificate_pem(QEL_ZORV_CA)),
      transport_(std::make_unique<HttpTransport>()) {
  ClientHooks d = default_client_hooks();
  if (!hooks_.monotonic) hooks_.monotonic = d.monotonic;
  if (!hooks_.wall_now) hooks_.wall_now = d.wall_now;
  if (!hooks_.set_system_time) hooks_.set_system_time = d.set_system_time;
  if (!hooks_.retry_wait) hooks_.retry_wait = d.retry_wait;
}

std::shared_ptr<ServiceClient> ServiceClient::create(ServiceClientOptions options,
                                                     ClientHooks hooks) {
  std::shared_ptr<ServiceClient> client(new ServiceClient(std::move(hooks)));
  client->init(std::move(options));
  return client;
}

ServiceClient::~ServiceClient() {
  if (messagebus_) messagebus_->stop();
}

void ServiceClient::init(ServiceClientOptions o) {
  set_username(o.username);
  set_password(o.password);
  set_totp(o.totp);
  sso_ = o.sso;
  if (o.client_key_password && !o.client_key_password->empty())
    register_secret(*o.client_key_password);
  if (o.client_cert_file) {
    client_cert_file_ = o.client_cert_file;
    client_key_file_ = o.client_key_file;
    log().info("Using client certificate file '{}' and key file '{}'", *client_cert_file_,
               client_key_file_.value_or(*client_cert_file_));
    if (o.client_key_password && !o.client_key_password->empty())
      client_key_password_ = o.client_key_password;
    log().debug("Trying to load private key");
    load_key(client_key_file_.value_or(*client_cert_file_), client_key_password_);
  }
  given_ca_cert_file_ = o.ca_cert_file;
  verify_ = normalize_verify_flags(o.verify);
  session_lifetime_ = std::max(1L, o.session_lifetime);
  proxy_url_ = o.proxy_url;
  user_agent_ =
      o.user_agent ? *o.user_agent : fmt::format("zorv-service-client/{}", kLibraryVersion);
  connect_timeout_ = std::max(0.0, o.connect_timeout);
  max_time_diff_ = o.max_time_diff;
  create_objects_ = o.jsonrpc_create_objects;
  create_methods_ = o.jsonrpc_create_methods;
  default_headers_.add("User-Agent", user_agent_);
  default_headers_.add("X-zorv-version", kLibraryVersion);
  default_headers_.add("X-zorv-session-lifetime", std::to_string(session_lifetime_));
  set_session_cookie(o.session_cookie);
  // libcurl reads no CA-bundle variable of the environment: nothing can
  // override the verification set here.
  set_addresses(o.address);
  if (has_flag(verify_, ServiceVerificationFlags::ACCEPT_ALL))
    session_verify_ = TlsVerify::off();
  else if (!addresses_.empty() && ca_cert_file())
    session_verify_ = TlsVerify::file(*ca_cert_file());
  else
    session_verify_ = TlsVerify::system();
  std::lock_guard lock(factory_mutex);
  messagebus_ = bus_factory() ? bus_factory()(*this) : make_default_messagebus(*this);
}

std::vector<std::string> ServiceClient::addresses() const {
  std::lock_guard lock(state_mutex_);
  return addresses_;
}

void ServiceClient::set_addresses(const std::vector<std::string>& addresses) {
  std::vector<std::string> old;
  {
    std::lock_guard lock(state_mutex_);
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
    std::lock_guard lock(state_mutex_);
    addresses_ = fresh;
  }
  if (fresh != old) {
    {
      std::lock_guard lock(state_mutex_);
      address_index_set_ = false;
    }
    set_address_index(0);
  }
}

size_t ServiceClient::address_index() const {
  std::lock_guard lock(state_mutex_);
  return address_index_;
}

void ServiceClient::set_address_index(size_t index) {
  std::string address;
  bool changed;
  {
    std::lock_guard lock(state_mutex_);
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
  if (proxy_url_ && *proxy_url_ == "system") {
    proxy = env("https_proxy");
    if (!proxy) proxy = env("HTTPS_PROXY");
    if (auto np = env("no_proxy"))
      no_proxy += "," + *np;
    else if (auto np2 = env("NO_PROXY"))
      no_proxy += "," + *np2;
  } else if (proxy_url_ && !proxy_url_->empty() && *proxy_url_ != "none") {
    proxy = proxy_url_;
  }
  {
    std::lock_guard lock(state_mutex_);
    if (!path.empty() && path != "/rpc") jsonrpc_path_ = path;
    effective_proxy_ = proxy;
    effective_no_proxy_ = no_proxy;
  }
  if (changed)
    for (auto& l : listeners_snapshot()) l->address_changed(*this, strip_user_part(address));
}

std::string ServiceClient::base_url() const {
  std::lock_guard lock(state_mutex_);
  if (addresses_.empty()) throw ValueError("Service address undefined");
  // The user part never leaves the client: credentials travel in the
  // Authorization header only.
  return strip_user_part(parse_service_address(addresses_[address_index_]).base);
}

bool ServiceClient::service_is_zorvclientd() const {
  std::string base;
  {
    std::lock_guard lock(state_mutex_);
    if (addresses_.empty()) return false;
    base = addresses_[address_index_];
  }
  auto parsed = parse_service_address(base);
  return parsed.port == kZorvclientdPort && is_local_address(base);
}

std::string ServiceClient::jsonrpc_path() const {
  std::lock_guard lock(state_mutex_);
  return jsonrpc_path_;
}

std::optional<std::string> ServiceClient::username() const {
  std::lock_guard lock(state_mutex_);
  return username_;
}
void ServiceClient::set_username(std::optional<std::string> username) {
  std::lock_guard lock(state_mutex_);
  username_ = std::move(username);
}
std::optional<std::string> ServiceClient::password() const {
  std::lock_guard lock(state_mutex_);
  return password_;
}
void ServiceClient::set_password(std::optional<std::string> password) {
  if (password && !password->empty()) register_secret(*password);
  std::lock_guard lock(state_mutex_);
  password_ = std::move(password);
}
std::optional<std::string> ServiceClient::totp() const {
  std::lock_guard lock(state_mutex_);
  return totp_;
}
void ServiceClient::set_totp(std::optional<std::string> totp) {
  if (totp && totp->empty()) totp.reset();
  if (totp) register_secret(*totp);
  std::lock_guard lock(state_mutex_);
  totp_ = std::move(totp);
}

std::optional<std::string> ServiceClient::session_cookie() const {
  std::lock_guard lock(state_mutex_);
  if (cookies_.empty()) return std::nullopt;
  return cookies_.back().first + "=" + cookies_.back().second;
}

void ServiceClient::set_session_cookie(const std::optional<std::string>& cookie) {
  {
    std::lock_guard lock(state_mutex_);
    cookies_.clear();
  }
  if (!cookie || cookie->empty()) return;
  auto eq = cookie->find('=');
  // The value is a secret before it is ever logged.
  if (eq != std::string::npos && eq + 1 < cookie->size()) register_secret(cookie->substr(eq + 1));
  log().secret("Setting session cookie: {}", *cookie);
  if (eq == std::string::npos) throw ValueError("Invalid session cookie, <name>=<value> is needed");
  std::lock_guard lock(state_mutex_);
  cookies_.emplace_back(cookie->substr(0, eq), cookie->substr(eq + 1));
}

void ServiceClient::store_cookies(const Headers& headers) {
  for (const auto& line : headers.get_all("Set-Cookie")) {
    std::string pair = line.substr(0, line.find(';'));
    auto eq = pair.find('=');
    if (eq == std::string::npos) continue;
    std::string name = pair.substr(0, eq), value = pair.substr(eq + 1);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (!value.empty()) register_secret(value);
    std::lock_guard lock(state_mutex_);
    bool found = false;
    for (auto& c : cookies_)
      if (c.first == name) {
        c.second = value;
        found = true;
      }
    if (!found) cookies_.emplace_back(name, value);
  }
}

std::string ServiceClient::cookie_header() const {
  std::lock_guard lock(state_mutex_);
  std::string out;
  for (const auto& [n, v] : cookies_) out += (out.empty() ? "" : "; ") + n + "=" + v;
  return out;
}

std::optional<std::string> ServiceClient::ca_cert_file() const {
  if (given_ca_cert_file_) return given_ca_cert_file_;
  if (has_flag(verify_, ServiceVerificationFlags::ZORV_CA))
    return get_ca_cert_file_path(base_url());
  return std::nullopt;
}

std::pair<std::optional<std::string>, std::string> ServiceClient::effective_proxy() const {
  std::lock_guard lock(state_mutex_);
  return {effective_proxy_, effective_no_proxy_};
}

TlsVerify ServiceClient::session_verify() const {
  std::lock_guard lock(state_mutex_);
  return session_verify_;
}

std::string ServiceClient::server_name() const {
  std::lock_guard lock(state_mutex_);
  return server_name_;
}
ServerVersion ServiceClient::server_version() const {
  std::lock_guard lock(state_mutex_);
  return server_version_;
}
std::optional<std::string> ServiceClient::new_host_id() const {
  std::lock_guard lock(state_mutex_);
  return new_host_id_;
}
std::optional<std::string> ServiceClient::new_host_key() const {
  std::lock_guard lock(state_mutex_);
  return new_host_key_;
}

}  // namespace zorv::service
