// Bus listeners, the JSON-RPC response listener, the pure pieces of the
// reconnect computation and JSON-RPC over the bus.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "foundation/logging/logger.h"
#include "foundation/text/ascii.h"
#include "foundation/text/pattern.h"
#include "foundation/text/percent.h"
#include "foundation/text/utf8.h"
#include "foundation/threads/mutex.h"
#include "service/bus/messagebus.h"
#include "service/client/jsonrpc_methods.h"

namespace zorv::service::bus {
namespace {

logging::Logger& log() { return logging::get_logger("zorvcommon.general"); }

int clamp_wait(long long n) { return static_cast<int>(std::clamp<long long>(n, 1, 7200)); }

}  // namespace

MessagebusListener::MessagebusListener(const std::shared_ptr<Messagebus>& messagebus,
                                       const std::vector<std::string>& message_types)
    : messagebus_(messagebus) {
  if (message_types.empty()) return;
  std::set<std::string> types;
  const auto& known = bus::message_types();
  for (const auto& t : message_types) {
    if (std::find(known.begin(), known.end(), t) == known.end())
      throw ValueError(fmt::format("{} is not a valid MessageType", py_repr_string(t)));
    types.insert(t);
  }
  message_types_ = std::move(types);
}

std::shared_ptr<Messagebus> MessagebusListener::messagebus() const {
  MutexLock lock(mutex_);
  return messagebus_.lock();
}

void MessagebusListener::set_messagebus(const std::shared_ptr<Messagebus>& messagebus) {
  MutexLock lock(mutex_);
  messagebus_ = messagebus;
}

bool MessagebusListener::accepts(std::string_view type) const {
  return !message_types_ || message_types_->count(std::string(type)) > 0;
}

ListenerRegistration::ListenerRegistration(std::shared_ptr<MessagebusListener> listener,
                                           std::shared_ptr<Messagebus> messagebus)
    : listener_(std::move(listener)), messagebus_(std::move(messagebus)) {
  listener_->set_messagebus(messagebus_);
  messagebus_->register_messagebus_listener(listener_);
}

ListenerRegistration::~ListenerRegistration() {
  messagebus_->unregister_messagebus_listener(listener_);
}

JSONRPCResponseListener::JSONRPCResponseListener(Value rpc_id)
    : MessagebusListener(nullptr, {"jsonrpc_response"}), rpc_id_(std::move(rpc_id)) {}

void JSONRPCResponseListener::message_received(const Message& message) {
  if (!(message.get("rpc_id") == rpc_id_)) return;
  MutexLock lock(mutex_);
  if (response_) return;
  response_ = message;
  cv_.notify_all();
}

std::optional<Message> JSONRPCResponseListener::wait(std::optional<double> timeout) {
  UniqueLock lock(mutex_);
  if (!timeout) {
    lock.wait(cv_, [this]() ZORV_REQUIRES(mutex_) { return response_.has_value(); });
  } else {
    lock.wait_for(cv_, std::chrono::duration<double>(std::max(0.0, *timeout)),
                  [this]() ZORV_REQUIRES(mutex_) { return response_.has_value(); });
  }
  return response_;
}

std::optional<int> retry_after_from_reason(std::string_view reason) {
  // ASCII digits and blanks only, as the server writes them; bytes that are
  // not UTF-8 elsewhere in the reason do not hide the field.
  static const Pattern re("retry-after:[ \\t\\n\\r\\f\\v]*([0-9]+)",
                          PatternOptions{.ignore_case = true});
  const std::string text = utf8_replace_invalid(reason);
  auto m = re.search(text);
  if (!m) return std::nullopt;
  std::string digits((*m)[1].value());
  if (digits.size() > 9) return 7200;
  return clamp_wait(std::stoll(digits));
}

int reconnect_wait_after_close(int code, std::string_view reason) {
  if (code != 1013) return 0;
  return retry_after_from_reason(reason).value_or(60);
}

int reconnect_wait_after_unavailable(const std::optional<std::string>& retry_after) {
  if (!retry_after) return 60;
  std::string text = *retry_after;
  text.erase(0, text.find_first_not_of(" \t"));
  text.erase(text.find_last_not_of(" \t") + 1);
  if (text.empty() || text.size() > 9 || !is_ascii_digits(text)) return 60;
  return clamp_wait(std::stoll(text));
}

std::string percent_encode_cookie_value(std::string_view value) {
  return percent_encode(value, "/");
}

bool bypasses_proxy(std::string_view host, std::string_view no_proxy) {
  std::string h(host);
  if (h.size() > 1 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  h = ascii_lower(h);
  size_t start = 0;
  while (start <= no_proxy.size()) {
    size_t comma = no_proxy.find(',', start);
    std::string entry = ascii_lower(
        strip_chars(no_proxy.substr(start, comma == std::string_view::npos ? std::string_view::npos
                                                                           : comma - start),
                    " \t"));
    start = comma == std::string_view::npos ? no_proxy.size() + 1 : comma + 1;
    if (entry.empty()) continue;
    if (entry == "*") return true;
    if (entry.front() == '.') entry.erase(0, 1);
    if (h == entry) return true;
    if (h.size() > entry.size() && h.compare(h.size() - entry.size(), entry.size(), entry) == 0 &&
        h[h.size() - entry.size() - 1] == '.')
      return true;
  }
  return false;
}

Message Messagebus::wait_for_jsonrpc_response_message(const Value& rpc_id,
                                                      std::optional<double> timeout) {
  auto listener = std::make_shared<JSONRPCResponseListener>(rpc_id);
  register_messagebus_listener(listener);
  auto response = listener->wait(timeout);
  unregister_messagebus_listener(listener);
  if (!response)
    throw ZorvServiceTimeoutError(
        fmt::format("Timed out waiting for JSONRPCResponseMessage with rpc_id={}", rpc_id.str()));
  return *response;
}

Value Messagebus::jsonrpc(const std::string& method, const Value& params, bool return_result_only) {
  if (thread_id_.load() == std::this_thread::get_id())
    throw RuntimeError(fmt::format(
        "JSON-RPC over the messagebus cannot wait on the messagebus thread (id={})", id_));
  Value list = params.is_null() ? Value::list() : params;
  if (!list.is_list()) throw TypeError("params must be a list");
  std::string rpc_id = new_uuid();
  Map fields;
  fields.set("sender", Value("*"));
  fields.set("channel", Value("service:config:jsonrpc"));
  fields.set("rpc_id", Value(rpc_id));
  fields.set("method", Value(method));
  fields.set("params", list);
  Message request = Message::make("JSONRPCRequestMessage", fields);
  // The listener is in place before the request leaves, so an immediate
  // answer is not missed.
  auto listener = std::make_shared<JSONRPCResponseListener>(Value(rpc_id));
  register_messagebus_listener(listener);
  std::optional<Message> response;
  try {
    send_message(request);
    response = listener->wait(static_cast<double>(get_rpc_timeout(method)));
  } catch (...) {
    unregister_messagebus_listener(listener);
    throw;
  }
  unregister_messagebus_listener(listener);
  if (!response)
    throw ZorvServiceTimeoutError(
        fmt::format("Timed out waiting for JSONRPCResponseMessage with rpc_id={}", rpc_id));
  const Value& result = response->get("result");
  const Value& error = response->get("error");
  if (!return_result_only) {
    Map out;
    out.set("jsonrpc", Value("2.0"));
    out.set("id", Value(rpc_id));
    out.set("result", result);
    out.set("error", error);
    return Value(std::move(out));
  }
  if (error.truthy()) {
    log().debug("JSON-RPC-response contains error: {}", error.str());
    std::string message = error.str();
    std::string error_class;
    if (error.is_map()) {
      const Map& e = error.as_map();
      if (const Value* m = e.get("message"); m && !m->is_null()) message = m->str();
      if (const Value* data = e.get("data"); data && data->is_map())
        if (const Value* cls = data->as_map().get("class"); cls && cls->is_string())
          error_class = cls->as_string();
    }
    if (error_class == "BackendPermissionDeniedError" ||
        error_class == "ZorvServicePermissionError")
      throw ZorvServicePermissionError(message);
    throw ZorvRpcError(message);
  }
  return result;
}

}  // namespace zorv::service::bus
