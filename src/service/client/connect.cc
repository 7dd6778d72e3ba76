// Connecting, disconnecting, connection listeners and the clock check.
#include <fmt/format.h>
#include <time.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

#include "foundation/force/force.h"
#include "foundation/logging/log_context.h"
#include "foundation/logging/logger.h"
#include "foundation/text/pattern.h"
#include "foundation/text/utf8.h"
#include "service/client/address.h"
#include "service/client/secrets.h"
#include "service/client/service_client.h"

namespace zorv::service {
namespace {

logging::Logger& log() { return logging::get_logger("zorvcommon.general"); }

std::string format_utc(double epoch, bool local = false) {
  time_t t = static_cast<time_t>(epoch);
  struct tm tm {};
  if (local)
    localtime_r(&t, &tm);
  else
    gmtime_r(&t, &tm);
  char buf[64];
  strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S %Z", &tm);
  return buf;
}

// "%a, %d %b %Y %H:%M:%S" with English names, whatever the locale.
std::optional<double> parse_http_date(const std::string& text) {
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  static const Pattern re(
      R"(^(Mon|Tue|Wed|Thu|Fri|Sat|Sun), ([0-9]{1,2}) ([A-Z][a-z]{2}) ([0-9]{4}) ([0-9]{2}):([0-9]{2}):([0-9]{2})$)");
  const auto found = re.match(text);
  if (!found)
    throw ValueError(fmt::format("time data {} does not match format '%a, %d %b %Y %H:%M:%S'",
                                 py_repr_string(text)));
  auto m = [&found](size_t i) { return std::string(*(*found)[i]); };
  struct tm tm {};
  int mon = -1;
  for (int i = 0; i < 12; ++i)
    if (m(3) == months[i]) mon = i;
  if (mon < 0)
    throw ValueError(fmt::format("time data {} does not match format '%a, %d %b %Y %H:%M:%S'",
                                 py_repr_string(text)));
  tm.tm_mday = std::stoi(m(2));
  tm.tm_mon = mon;
  tm.tm_year = std::stoi(m(4)) - 1900;
  tm.tm_hour = std::stoi(m(5));
  tm.tm_min = std::stoi(m(6));
  tm.tm_sec = std::stoi(m(7));
  return static_cast<double>(timegm(&tm));
}

}  // namespace

std::vector<std::shared_ptr<ServiceConnectionListener>> ServiceClient::listeners_snapshot() {
  MutexLock lock(listener_mutex_);
  return listeners_;
}

void ServiceClient::register_connection_listener(
    const std::shared_ptr<ServiceConnectionListener>& listener) {
  MutexLock lock(listener_mutex_);
  if (std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end())
    listeners_.push_back(listener);
}

void ServiceClient::unregister_connection_listener(
    const std::shared_ptr<ServiceConnectionListener>& listener) {
  MutexLock lock(listener_mutex_);
  std::erase(listeners_, listener);
}

// One short-lived thread per listener: it carries the log context of the
// thread that raised the event and holds the client and the listener.
void ServiceClient::notify(const char* event,
                           std::function<void(ServiceConnectionListener&)> call) {
  auto self = shared_from_this();
  auto context = logging::capture_context();
  for (auto& listener : listeners_snapshot()) {
    {
      MutexLock lock(callbacks_mutex_);
      ++callbacks_running_;
    }
    std::thread([self, listener, call, context, event] {
      set_thread_name("zorvservice-CallbackThread");
      logging::ScopedContext scope(context);
      try {
        call(*listener);
      } catch (const std::exception& e) {
        log().error("Error in <CallbackThread {}>: {}", event, e.what());
      } catch (...) {
        log().error("Error in <CallbackThread {}>: unknown error", event);
      }
      MutexLock lock(self->callbacks_mutex_);
      if (--self->callbacks_running_ == 0) self->callbacks_done_.notify_all();
    }).detach();
  }
}

void ServiceClient::set_connected(bool value) {
  bool old = connected_.exchange(value);
  if (!value) {
    MutexLock lock(state_mutex_);
    server_version_ = ServerVersion{};
    server_name_.clear();
    messagebus_available_ = false;
  }
  if (old == value) return;
  if (value)
    notify("connection_established", [this](auto& l) { l.connection_established(*this); });
  else
    notify("connection_closed", [this](auto& l) { l.connection_closed(*this); });
}

void ServiceClient::read_server_headers(const Response& response) {
  if (auto server = response.headers.get("Server")) {
    // ASCII digits only; bytes that are not UTF-8 count as non-digits.
    static const Pattern re(R"(^zorv[^0-9]+([0-9.]+))");
    const std::string text = utf8_replace_invalid(*server);
    const auto m = re.search(text);
    MutexLock lock(state_mutex_);
    server_name_ = *server;
    if (m) {
      // A version text with empty parts ("4..2") counts as no version.
      try {
        server_version_ = ServerVersion::parse(std::string(*(*m)[1]));
      } catch (const ValueError& e) {
        log().warning("Ignoring server version: {}", e.what());
        server_version_ = ServerVersion();
      }
      messagebus_available_ = server_version_.at_least(MIN_VERSION_MESSAGEBUS);
    }
  }
  if (auto id = response.headers.get("x-zorv-new-host-id")) {
    try {
      std::string v = forceHostId(Value(*id));
      MutexLock lock(state_mutex_);
      new_host_id_ = v;
    } catch (const ValueError& e) {
      log().error("Could not get HostId from header: {}", e.what());
    }
  }
  if (auto key = response.headers.get("x-zorv-new-host-key")) {
    register_secret(*key);
    try {
      std::string v = forceZorvHostKey(Value(*key));
      MutexLock lock(state_mutex_);
      new_host_key_ = v;
    } catch (const ValueError& e) {
      log().error("Could not get ZorvHostKey from header: {}", e.what());
    }
  }
}

void ServiceClient::check_clock(const Response& response) {
  std::string date_hdr = response.headers.get("Date").value_or("");
  try {
    log().debug("max_time_diff: {}", config_.max_time_diff);
    auto uxts = response.headers.get("x-date-unix-timestamp");
    log().debug("uxts_hdr: {}, date_hdr: {}", uxts ? py_repr_string(*uxts) : "None",
                response.headers.get("Date") ? py_repr_string(date_hdr) : "None");
    std::optional<double> server_time;
    if (uxts) {
      server_time = std::stod(*uxts);
    } else if (!date_hdr.empty()) {
      auto sp = date_hdr.rfind(' ');
      if (sp != std::string::npos && date_hdr.substr(sp + 1) == "UTC")
        server_time = parse_http_date(date_hdr.substr(0, sp));
    }
    if (!server_time) {
      log().debug("Not parsing non UTC date header: {}", date_hdr);
      return;
    }
    double now = hooks_.wall_now();
    double diff = *server_time - now;
    log().debug("server_dt: {}, local_dt: {}, diff: {}", format_utc(*server_time), format_utc(now),
                diff);
    if (std::fabs(diff) > config_.max_time_diff) {
      log().warning(
          "Local time {} differs from server time (max diff: {:0.3f}), setting system "
          "time to {}",
          py_repr_string(format_utc(now)), config_.max_time_diff,
          py_repr_string(format_utc(*server_time)));
      hooks_.set_system_time(*server_time);
      log().notice("System time is now {}",
                   py_repr_string(format_utc(hooks_.wall_now(), /*local=*/true)));
    }
  } catch (const std::exception& e) {
    log().warning("Failed to process date header {}: {}", py_repr_string(date_hdr), e.what());
  }
}

Response ServiceClient::connect_request(const std::vector<int>& accepted, const TlsVerify& verify,
                                        const Headers& extra) {
  RequestOptions o;
  o.headers = extra;
  o.connect_timeout = config_.connect_timeout;
  o.read_timeout = config_.connect_timeout;
  o.verify = verify;
  o.allow_status_codes = accepted;
  return raw_request("HEAD", jsonrpc_path(), o);
}

// A connect() runs with the "connecting" flag set instead of a lock held:
// listeners (address_changed), hooks and the browser of single sign-on are
// called on the way.
void ServiceClient::connect(bool connect_messagebus) {
  if (addresses().empty()) throw ZorvServiceConnectionError("Service address undefined");
  {
    MutexLock lock(connect_mutex_);
    if (connecting_) return;
  }
  disconnect();
  {
    MutexLock lock(connect_mutex_);
    if (connecting_) return;
    connecting_ = true;
  }
  struct Done {
    ServiceClient& client;
    ~Done() {
      {
        MutexLock lock(client.connect_mutex_);
        client.connecting_ = false;
      }
      client.connect_done_.notify_all();
    }
  };
  {
    Done done{*this};
    establish();
    set_connected(true);
  }
  if (connect_messagebus) this->connect_messagebus();
}

void ServiceClient::establish() {
  notify("connection_open", [this](auto& l) { l.connection_open(*this); });
  Headers extra;
  if (auto code = totp()) extra.add("x-zorv-mfa-otp", *code);
  std::optional<Response> response;
  TlsVerify attempt_verify;
  size_t count = addresses().size();
  for (size_t i = 0; i < count; ++i) {
    set_address_index(i);
    bool clientd = service_is_zorvclientd();
    log().info("Connecting to service {} (zorvclientd: {})", py_repr_string(base_url()),
               clientd ? "True" : "False");
    VerificationInput in;
    in.flags = config_.verify;
    in.ca_file = ca_cert_file();
    in.ca_file_exists = in.ca_file && std::filesystem::exists(*in.ca_file);
    in.zorvclientd = clientd;
    if (has_flag(config_.verify, ServiceVerificationFlags::ZORV_CA))
      in.ca_state = get_zorv_ca_certs_state();
    VerificationDecision d = decide_verification(in);
    {
      MutexLock slock(state_mutex_);
      session_verify_ = d.session;
    }
    if (!d.skip_reason.empty()) log().info("{}", d.skip_reason);
    if (d.builtin_ca_action) handle_qel_zorv_ca_in_cert_file(*d.builtin_ca_action);
    attempt_verify = d.attempt;
    log().debug("ca_cert_file: '{}', exists: {}, verify_flags: {}, session.verify: {}, verify: {}",
                in.ca_file.value_or("None"), in.ca_file_exists ? "True" : "False",
                describe_flags(config_.verify), d.session.describe(), d.attempt.describe());
    std::vector<int> accepted = {200, 405};
    TlsVerify request_verify = d.attempt;
    if (clientd) {
      if (config_.sso) throw RuntimeError("SSO not supported for zorvclientd");
      log().notice("Connecting to local zorvclientd, skipping verification and allowing error 500");
      accepted.push_back(500);
      request_verify = TlsVerify::off();
    }
    if (request_verify.is_off())
      log().warning("Connecting to {} without verifying the service certificate", base_url());
    try {
      response = config_.sso ? single_sign_on(request_verify, extra)
                             : connect_request(accepted, request_verify, extra);
      break;
    } catch (const ZorvServiceError& e) {
      if (i + 1 < count) continue;
      auto error = std::current_exception();
      notify("connection_failed", [this, error](auto& l) { l.connection_failed(*this, error); });
      throw;
    }
  }
  if (auto last = credentials_.last_of_several_cookies()) {
    log().debug("Multiple cookies stored, using the last one: {}", *last);
    set_session_cookie(*last);
  }
  read_server_headers(*response);
  bool clientd = service_is_zorvclientd();
  if (config_.max_time_diff > 0 && !clientd) check_clock(*response);
  if (has_flag(config_.verify, ServiceVerificationFlags::ZORV_CA) && !clientd) {
    try {
      fetch_ca_certs(attempt_verify.is_off());
    } catch (const std::exception& e) {
      log().error("Failed to fetch CA certs: {}", e.what());
      throw ZorvServiceVerificationError(fmt::format("Failed to fetch CA certs: {}", e.what()));
    }
  }
  interface_.clear();
  if (config_.create_methods) load_interface();
}

void ServiceClient::disconnect() {
  disconnect_messagebus();
  if (connected()) {
    try {
      if (server_version().at_least(MIN_VERSION_SESSION_API)) {
        RequestOptions o;
        o.connect_timeout = 3;
        o.read_timeout = 3;
        // A refused logout raises; its answer has nothing to check.
        (void)post("/session/logout", o, /*assert_connected=*/false);
      } else {
        JsonRpcOptions o;
        o.connect_timeout = 3;
        o.read_timeout = 3;
        o.assert_connected = false;
        jsonrpc("backend_exit", Value(), o);
      }
    } catch (const std::exception& e) {
      log().debug("Logout failed: {}", e.what());
    }
  }
  transport_->close();
  set_connected(false);
}

void ServiceClient::assert_connected() {
  {
    UniqueLock lock(connect_mutex_);
    while (connecting_) lock.wait(connect_done_);
    if (connected()) return;
  }
  connect();
}

void ServiceClient::stop() {
  disconnect();
  if (messagebus_) messagebus_->stop();
  // Wait (bounded) for the listener threads that are still running.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(7);
  UniqueLock lock(callbacks_mutex_);
  while (callbacks_running_ != 0) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= left.zero() || lock.wait_for(callbacks_done_, left) == std::cv_status::timeout)
      break;
  }
}

bool ServiceClient::messagebus_available() {
  assert_connected();
  MutexLock lock(state_mutex_);
  return messagebus_available_ && messagebus_ != nullptr;
}

void ServiceClient::assert_messagebus_connected() {
  bool available;
  {
    MutexLock lock(state_mutex_);
    available = messagebus_available_ && messagebus_ != nullptr;
  }
  if (!available)
    throw RuntimeError(fmt::format("Messagebus not available (connected to: {})", server_name()));
  MutexLock lock(bus_connect_mutex_);
  if (!messagebus_->connected()) messagebus_->connect(true);
}

MessagebusHandle* ServiceClient::connect_messagebus() {
  assert_messagebus_connected();
  return messagebus_.get();
}

void ServiceClient::disconnect_messagebus() {
  if (messagebus_) messagebus_->disconnect(true);
}

bool ServiceClient::messagebus_connected() const { return messagebus_ && messagebus_->connected(); }

}  // namespace zorv::service
