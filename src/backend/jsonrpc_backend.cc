#include "backend/jsonrpc_backend.h"

#include <chrono>

#include "foundation/errors.h"
#include "foundation/force/force.h"
#include "foundation/logging/logger.h"
#include "foundation/text/unicode.h"
#include "foundation/threads/mutex.h"
#include "service/client/jsonrpc_methods.h"

namespace zorv::backend {
namespace {

std::string option_key(const std::string& key) {
  std::string out;
  for (char c : unicode_lower(key))
    if (c != '_') out += c;
  return out;
}

std::optional<std::string> text_or_empty(const Value& value) {
  return value.is_null() ? std::string() : value.is_string() ? value.as_string() : value.str();
}

Map with_default_name(const Map& options) {
  for (const auto& [key, value] : options)
    if (unicode_lower(key) == "name") return options;
  Map named = options;
  named.set("name", "jsonrpc");
  return named;
}

}  // namespace

struct JSONRPCBackend::Listener : service::ServiceConnectionListener {
  explicit Listener(JSONRPCBackend* b) : backend(b) {}
  void connection_established(service::ServiceClient& client) override {
    MutexLock guard(mutex);
    if (backend) backend->connection_established(client);
  }
  void connection_failed(service::ServiceClient& client, const std::exception_ptr& error) override {
    MutexLock guard(mutex);
    if (backend) backend->connection_failed(client, error);
  }
  // Held while a callback runs, so detach() waits for it; taken before the
  // backend's own mutex_, which the callbacks take inside.
  Mutex mutex;
  JSONRPCBackend* backend ZORV_GUARDED_BY(mutex);
};

JSONRPCBackend::JSONRPCBackend(const std::string& address, const Map& options, Backend* context)
    : Backend(with_default_name(options), context) {
  add_backend_methods();
  service::ServiceClientOptions settings;
  settings.address = {address};
  settings.jsonrpc_create_objects = true;
  settings.jsonrpc_create_methods = true;
  settings.user_agent = "zorv-jsonrpc-backend/4.3.9.6";
  bool connect_on_init = true;
  for (const auto& [key, value] : options) {
    std::string option = option_key(key);
    if (option == "username") {
      settings.username = text_or_empty(value);
    } else if (option == "password") {
      settings.password = text_or_empty(value);
    } else if (option == "cacertfile") {
      if (value.is_string() && !value.as_string().empty())
        settings.ca_cert_file = value.as_string();
    } else if (option == "verifyservercert") {
      if (value.is_bool() && value.as_bool()) {
        settings.verify = {"zorv_ca", "qel_zorv_ca"};
      } else {
        settings.verify = {"accept_all"};
      }
    } else if (option == "verify") {
      settings.verify.clear();
      if (value.is_string()) settings.verify = {value.as_string()};
      if (value.is_list())
        for (const auto& v : value.as_list()) settings.verify.push_back(v.str());
    } else if (option == "sessionid") {
      if (value.is_string() && !value.as_string().empty())
        settings.session_cookie = value.as_string();
    } else if (option == "sessionlifetime") {
      if (value.is_int() && value.as_int() != 0) settings.session_lifetime = value.as_int();
    } else if (option == "proxyurl") {
      settings.proxy_url = value.is_string() && !value.as_string().empty()
                               ? std::optional<std::string>(value.as_string())
                               : std::nullopt;
    } else if (option == "application") {
      if (value.is_string()) settings.user_agent = value.as_string();
    } else if (option == "connecttimeout") {
      if (value.is_number()) settings.connect_timeout = value.as_double();
    } else if (option == "connectoninit") {
      connect_on_init = value.truthy();
    }
  }
  connect_timeout_ = settings.connect_timeout;
  service_ = service::ServiceClient::create(std::move(settings));
  listener_ = std::make_shared<Listener>(this);
  service_->register_connection_listener(listener_);
  if (!connect_on_init) return;
  try {
    service_->connect();
    UniqueLock lock(mutex_);
    // The callbacks run on the client's threads; a client that reports
    // neither outcome must not hang the caller.
    auto limit = std::chrono::duration<double>(connect_timeout_ + 30.0);
    if (!lock.wait_for(signal_, limit, [this]() ZORV_REQUIRES(mutex_) { return signalled_; }))
      throw BackendUnableToConnectError("No connection result from service '" + address + "'");
    if (error_) std::rethrow_exception(error_);
  } catch (...) {
    // No destructor runs for a failed construction: no callback may reach
    // this object afterwards.
    detach();
    throw;
  }
}

void JSONRPCBackend::detach() {
  if (!listener_) return;
  {
    MutexLock guard(listener_->mutex);
    listener_->backend = nullptr;
  }
  service_->unregister_connection_listener(listener_);
  listener_.reset();
}

JSONRPCBackend::~JSONRPCBackend() { detach(); }

std::string JSONRPCBackend::hostname() const {
  std::string url = service_->base_url();
  size_t start = url.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  size_t end = url.find_first_of(":/", start);
  if (start < url.size() && url[start] == '[') end = url.find(']', start) + 1;
  return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

void JSONRPCBackend::connection_established(service::ServiceClient& client) {
  std::vector<Value> records = client.jsonrpc_interface();
  for (const auto& record : records) {
    service::MethodSignature sig = service::method_signature_from_record(record);
    if (sig.name == "backend_getInterface" || sig.name == "backend_exit") continue;
    MethodDescriptor descriptor;
    descriptor.name = sig.name;
    for (size_t i = 0; i < sig.args.size(); ++i)
      descriptor.params.push_back(
          {sig.args[i], i < sig.defaults.size() ? sig.defaults[i] : std::nullopt, ""});
    descriptor.varargs = sig.varargs;
    descriptor.keywords = sig.keywords;
    if (const Value* doc = record.as_map().get("doc"); doc && doc->is_string())
      descriptor.doc = doc->as_string();
    if (const Value* d = record.as_map().get("deprecated"); d && d->truthy())
      descriptor.deprecated = true;
    std::string name = sig.name;
    methods_.set(std::move(descriptor), [this, name](CallArgs& args) {
      std::vector<Value> positional = args.args;
      positional.insert(positional.end(), args.varargs.begin(), args.varargs.end());
      return service_->call_method(name, positional, args.keywords);
    });
  }
  methods_.set(make_descriptor("backend_getInterface", {}), [this](CallArgs&) {
    MutexLock lock(mutex_);
    return interface_;
  });
  MutexLock lock(mutex_);
  interface_ = Value(std::move(records));
  error_ = nullptr;
  signalled_ = true;
  signal_.notify_all();
}

void JSONRPCBackend::connection_failed(service::ServiceClient&, const std::exception_ptr& error) {
  MutexLock lock(mutex_);
  error_ = error;
  signalled_ = true;
  signal_.notify_all();
}

void JSONRPCBackend::backend_exit() { service_->disconnect(); }

}  // namespace zorv::backend
