#include "service/bus/message.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <initializer_list>

#include "foundation/coding/msgpack.h"
#include "foundation/common/time_stamps.h"
#include "foundation/errors.h"
#include "foundation/numbers.h"
#include "foundation/text/pattern.h"

namespace zorv::service::bus {

namespace {

using F = FieldType;
using D = Default;

std::vector<FieldSpec> envelope() {
  return {
      {"type", F::Text, D::TypeText},
      {"sender", F::Text, D::Required},
      {"channel", F::Text, D::Required},
      {"back_channel", F::Text, D::Null},
      {"id", F::Uuid, D::NewUuid},
      {"created", F::Integer, D::Now},
      {"expires", F::Integer, D::NowPlusValidity},
      {"ref_id", F::Text, D::Null},
  };
}

std::vector<FieldSpec> with(std::vector<FieldSpec> base, std::initializer_list<FieldSpec> more) {
  base.insert(base.end(), more.begin(), more.end());
  return base;
}

const FieldSpec kTerminalId{"terminal_id", F::NonEmptyText, D::Required};
const FieldSpec kProcessId{"process_id", F::Uuid, D::NewUuid};
const FieldSpec kFileId{"file_id", F::Uuid, D::NewUuid};
const FieldSpec kRequiredError{"error", F::ErrorRecord, D::Required};

std::vector<KindSpec> build_kinds() {
  // The base requires its type: a map without one is invalid.
  auto base = envelope();
  base[0].fallback = D::Required;
  const auto terminal = with(envelope(), {kTerminalId});
  const auto process = with(envelope(), {kProcessId});
  const auto file = with(envelope(), {kFileId});
  const Value empty_map = Value(Map());
  const Value empty_list = Value::list();
  const Value empty_bytes = Value::bytes("");
  return {
      {"Message", "", "", base},
      {"TerminalMessage", "", "Message", terminal},
      {"ProcessMessage", "", "Message", process},
      {"FileTransferMessage", "", "Message", file},
      {"GeneralErrorMessage", "general_error", "Message", with(envelope(), {kRequiredError})},
      {"EventMessage", "event", "Message",
       with(envelope(),
            {{"event", F::Text, D::Required}, {"data", F::AnyMap, D::Value, empty_map}})},
      {"ChannelSubscriptionRequestMessage", "channel_subscription_request", "Message",
       with(envelope(), {{"channels", F::TextList, D::Required},
                         {"operation", F::Text, D::Value, Value("set")}})},
      {"ChannelSubscriptionEventMessage", "channel_subscription_event", "Message",
       with(envelope(), {{"error", F::ErrorRecord, D::Null},
                         {"subscribed_channels", F::TextList, D::Value, empty_list}})},
      {"TraceRequestMessage", "trace_request", "Message",
       with(envelope(),
            {{"trace", F::AnyMap, D::Value, empty_map}, {"payload", F::Binary, D::Null}})},
      {"TraceResponseMessage", "trace_response", "Message",
       with(envelope(), {{"req_trace", F::AnyMap, D::Required},
                         {"trace", F::AnyMap, D::Required},
                         {"payload", F::Binary, D::Null}})},
      {"JSONRPCRequestMessage", "jsonrpc_request", "Message",
       with(envelope(), {{"api_version", F::Text, D::Value, Value("1")},
                         {"rpc_id", F::RpcId, D::NewUuid},
                         {"method", F::Text, D::Required},
                         {"params", F::Array, D::Value, Value::list()}})},
      {"JSONRPCResponseMessage", "jsonrpc_response", "Message",
       with(envelope(), {{"rpc_id", F::RpcId, D::Required},
                         {"error", F::Any, D::Null},
                         {"result", F::Any, D::Null}})},
      {"TerminalErrorMessage", "terminal_error", "TerminalMessage",
       with(terminal, {kRequiredError})},
      {"TerminalOpenRequestMessage", "terminal_open_request", "TerminalMessage",
       with(terminal, {{"rows", F::Integer, D::Null},
                       {"cols", F::Integer, D::Null},
                       {"shell", F::Text, D::Null},
                       {"env", F::TextMap, D::Value, empty_map}})},
      {"TerminalOpenEventMessage", "terminal_open_event", "TerminalMessage",
       with(terminal, {{"rows", F::Integer, D::Required}, {"cols", F::Integer, D::Required}})},
      {"TerminalResizeRequestMessage", "terminal_resize_request", "TerminalMessage",
       with(terminal, {{"rows", F::Integer, D::Required}, {"cols", F::Integer, D::Required}})},
      {"TerminalResizeEventMessage", "terminal_resize_event", "TerminalMessage",
       with(terminal, {{"rows", F::Integer, D::Required}, {"cols", F::Integer, D::Required}})},
      {"TerminalDataReadMessage", "terminal_data_read", "TerminalMessage",
       with(terminal, {{"data", F::Binary, D::Required}})},
      {"TerminalDataWriteMessage", "terminal_data_write", "TerminalMessage",
       with(terminal, {{"data", F::Binary, D::Required}})},
      {"TerminalCloseRequestMessage", "terminal_close_request", "TerminalMessage", terminal},
      {"TerminalCloseEventMessage", "terminal_close_event", "TerminalMessage", terminal},
      {"ProcessErrorMessage", "process_error", "ProcessMessage", with(process, {kRequiredError})},
      {"ProcessStartRequestMessage", "process_start_request", "ProcessMessage",
       with(process, {{"command", F::TextList, D::Value, empty_list},
                      {"timeout", F::Integer, D::Value, Value(0)},
                      {"shell", F::Boolean, D::Value, Value(false)},
                      {"env", F::TextMap, D::Value, empty_map}})},
      {"ProcessStartEventMessage", "process_start_event", "ProcessMessage",
       with(process,
            {{"os_process_id", F::Integer, D::Required}, {"locale_encoding", F::Text, D::Null}})},
      {"ProcessStopRequestMessage", "process_stop_request", "ProcessMessage", process},
      {"ProcessStopEventMessage", "process_stop_event", "ProcessMessage",
       with(process, {{"exit_code", F::Integer, D::Required}})},
      {"ProcessDataReadMessage", "process_data_read", "ProcessMessage",
       with(process, {{"stdout", F::Binary, D::Value, empty_bytes},
                      {"stderr", F::Binary, D::Value, empty_bytes}})},
      {"ProcessDataWriteMessage", "process_data_write", "ProcessMessage",
       with(process, {{"stdin", F::Binary, D::Value, empty_bytes}})},
      {"FileTransferErrorMessage", "file_transfer_error", "FileTransferMessage",
       with(file, {kRequiredError})},
      {"FileUploadRequestMessage", "file_upload_request", "FileTransferMessage",
       with(file, {{"content_type", F::Text, D::Required},
                   {"name", F::Text, D::Null},
                   {"size", F::Integer, D::Null},
                   {"destination_dir", F::Text, D::Null},
                   {"terminal_id", F::Text, D::Null}})},
      {"FileUploadResponseMessage", "file_upload_response", "FileTransferMessage",
       with(file, {{"path", F::Text, D::Null}})},
      {"FileUploadResultMessage", "file_upload_result", "FileTransferMessage",
       with(file, {{"path", F::Text, D::Null}})},
      {"FileDownloadRequestMessage", "file_download_request", "FileTransferMessage",
       with(file, {{"path", F::Text, D::Null},
                   {"terminal_id", F::Text, D::Null},
                   {"chunk_size", F::Integer, D::Null},
                   {"follow", F::Boolean, D::Value, Value(false)}})},
      {"FileDownloadAbortRequestMessage", "file_download_abort_request", "FileTransferMessage",
       file},
      {"FileDownloadResponseMessage", "file_download_information", "FileTransferMessage",
       with(file, {{"size", F::Integer, D::Null}})},
      {"FileChunkMessage", "file_chunk", "FileTransferMessage",
       with(file, {{"number", F::Integer, D::Required},
                   {"last", F::Boolean, D::Value, Value(false)},
                   {"data", F::Binary, D::Required}})},
  };
}

bool is_uuid4(const std::string& s) {
  static const Pattern pattern(
      "^[0-9a-f]{8}\\-[0-9a-f]{4}\\-4[0-9a-f]{3}\\-[89ab][0-9a-f]{3}\\-[0-9a-f]{12}$");
  return s.size() == 36 && pattern.matches(s);
}

// Converts `v` for a field of type `type`; returns an error reason, or "" when
// `out` holds the converted value.
std::string convert(FieldType type, const Value& v, Value& out);

std::string convert_error_record(const Value& v, Value& out) {
  if (!v.is_map()) return "not a map";
  Map error;
  const Value* message = v.get("message");
  if (!message || message->is_null()) return "error.message: missing";
  Value text;
  if (auto why = convert(F::Text, *message, text); !why.empty()) return "error.message: " + why;
  error.set("message", text);
  Value code;
  if (const Value* c = v.get("code"); c && c->is_string()) {
    bool known = false;
    for (const auto& name : error_codes()) known |= name == c->as_string();
    if (!known) return "error.code: not one of the known error codes";
    code = *c;
  } else if (c && !c->is_null() && !c->is_int()) {
    return "error.code: wrong type";
  }
  error.set("code", code);
  const Value* details = v.get("details");
  error.set("details", details ? *details : Value());
  out = Value(std::move(error));
  return {};
}

std::string convert(FieldType type, const Value& v, Value& out) {
  switch (type) {
    case F::Text:
    case F::NonEmptyText:
      if (v.is_string()) {
        out = v;
      } else if (v.is_bytes()) {
        if (!utf8_valid(v.as_bytes())) return "binary value is not UTF-8 text";
        out = Value(v.as_bytes());
      } else {
        return "wrong type (text expected)";
      }
      if (type == F::NonEmptyText && out.as_string().empty()) return "must not be empty";
      return {};
    case F::Integer:
      if (v.is_int() || v.is_bool()) {
        out = Value(v.as_int());
      } else if (v.is_float()) {
        double d = v.as_double();
        if (!std::isfinite(d) || d != std::trunc(d) || std::fabs(d) > 9.2e18)
          return "wrong type (whole number expected)";
        out = Value(static_cast<int64_t>(d));
      } else if (v.is_string()) {
        const auto& s = v.as_string();
        size_t i = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
        if (i == s.size() || s.size() > 19 + i) return "wrong type (whole number expected)";
        for (size_t j = i; j < s.size(); ++j)
          if (s[j] < '0' || s[j] > '9') return "wrong type (whole number expected)";
        auto n = parse_int64(std::string_view(s).substr(s[0] == '+' ? 1 : 0));
        if (!n) return "wrong type (whole number expected)";
        out = Value(*n);
      } else {
        return "wrong type (whole number expected)";
      }
      return {};
    case F::Boolean:
      if (v.is_bool()) {
        out = v;
      } else if (v.is_int() && (v.as_int() == 0 || v.as_int() == 1)) {
        out = Value(v.as_int() == 1);
      } else {
        return "wrong type (boolean expected)";
      }
      return {};
    case F::Binary:
      if (v.is_bytes())
        out = v;
      else if (v.is_string())
        out = Value::bytes(v.as_string());
      else
        return "wrong type (binary expected)";
      return {};
    case F::TextList: {
      if (!v.is_list()) return "wrong type (list expected)";
      std::vector<Value> items;
      for (const auto& item : v.as_list()) {
        Value text;
        if (auto why = convert(F::Text, item, text); !why.empty()) return "item: " + why;
        items.push_back(std::move(text));
      }
      out = Value(std::move(items));
      return {};
    }
    case F::Array:
      if (!v.is_list()) return "wrong type (array expected)";
      out = Value(v.as_list(), ListKind::List);
      return {};
    case F::AnyMap:
      if (!v.is_map()) return "wrong type (map expected)";
      out = v;
      return {};
    case F::TextMap: {
      if (!v.is_map()) return "wrong type (map expected)";
      Map m;
      for (const auto& [k, item] : v.as_map()) {
        Value text;
        if (auto why = convert(F::Text, item, text); !why.empty()) return k + ": " + why;
        m.set(k, std::move(text));
      }
      out = Value(std::move(m));
      return {};
    }
    case F::Any:
      out = v;
      return {};
    case F::ErrorRecord:
      return convert_error_record(v, out);
    case F::Uuid:
      if (!v.is_string()) return "wrong type (UUID text expected)";
      if (!is_uuid4(v.as_string())) return "not a lower-case version 4 UUID";
      out = v;
      return {};
    case F::RpcId:
      if (v.is_string() || v.is_int()) {
        out = v;
        return {};
      }
      return "wrong type (text or integer expected)";
  }
  return "unknown field type";
}

Value default_for(const KindSpec& kind, const FieldSpec& field, int64_t now) {
  switch (field.fallback) {
    case D::Null:
    case D::Required:
      return Value();
    case D::Value:
      return field.fixed;
    case D::NewUuid:
      return Value(new_uuid());
    case D::Now:
      return Value(now);
    case D::NowPlusValidity:
      return Value(now + DEFAULT_MESSAGE_VALIDITY_PERIOD);
    case D::TypeText:
      return Value(kind.type_text);
  }
  return Value();
}

const KindSpec& kind_or_throw(std::string_view class_name) {
  if (const KindSpec* k = find_kind(class_name)) return *k;
  throw TypeError(fmt::format("unknown message class '{}'", class_name));
}

const FieldSpec* field_of(const KindSpec& kind, std::string_view name) {
  for (const auto& f : kind.fields)
    if (name == f.name) return &f;
  return nullptr;
}

}  // namespace

const std::vector<std::string>& event_types() {
  static const std::vector<std::string> names = {"app_state_changed",
                                                 "config_created",
                                                 "config_deleted",
                                                 "config_updated",
                                                 "configState_created",
                                                 "configState_deleted",
                                                 "configState_updated",
                                                 "host_connected",
                                                 "host_created",
                                                 "host_deleted",
                                                 "host_disconnected",
                                                 "host_updated",
                                                 "log_updated",
                                                 "productOnClient_created",
                                                 "productOnClient_deleted",
                                                 "productOnClient_updated",
                                                 "test",
                                                 "user_connected",
                                                 "user_disconnected"};
  return names;
}

const std::vector<std::string>& message_types() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const auto& k : kinds())
      if (*k.type_text) out.emplace_back(k.type_text);
    return out;
  }();
  return names;
}

const std::vector<std::string>& error_codes() {
  static const std::vector<std::string> names = {"file_not_found", "timeout_reached",
                                                 "permission_error"};
  return names;
}

int64_t timestamp(double add_seconds) {
  using namespace std::chrono;
  double ms = static_cast<double>(
                  duration_cast<microseconds>(system_clock::now().time_since_epoch()).count()) /
                  1000.0 +
              add_seconds * 1000.0;
  return static_cast<int64_t>(ms);
}

std::string new_uuid() {
  std::string b = common::secure_random_bytes(16);
  b[6] = static_cast<char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<char>((b[8] & 0x3f) | 0x80);
  std::string hex;
  for (size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) hex += '-';
    hex += fmt::format("{:02x}", static_cast<unsigned char>(b[i]));
  }
  return hex;
}

const std::vector<KindSpec>& kinds() {
  static const std::vector<KindSpec> table = build_kinds();
  return table;
}

const KindSpec* find_kind(std::string_view class_name) {
  for (const auto& k : kinds())
    if (class_name == k.class_name) return &k;
  return nullptr;
}

const KindSpec* kind_of_type(std::string_view type_text) {
  if (type_text.empty()) return nullptr;
  if (type_text == "file_error") return find_kind("FileTransferErrorMessage");
  for (const auto& k : kinds())
    if (type_text == k.type_text) return &k;
  return nullptr;
}

Message Message::make(std::string_view class_name, const Map& given) {
  const KindSpec& kind = kind_or_throw(class_name);
  const int64_t now = timestamp();
  Map fields;
  fields.reserve(kind.fields.size());
  std::vector<std::string> faults;
  for (const auto& field : kind.fields) {
    const Value* v = given.get(field.name);
    // A process start event may name the process id the older way.
    if (!v && std::string_view(field.name) == "os_process_id") v = given.get("local_process_id");
    if (!v) {
      if (field.fallback == D::Required)
        faults.push_back(fmt::format("{}: missing", field.name));
      else
        fields.append_new(field.name, default_for(kind, field, now));
      continue;
    }
    if (v->is_null()) {
      if (field.fallback == D::Null)
        fields.append_new(field.name, Value());
      else
        faults.push_back(fmt::format("{}: must not be null", field.name));
      continue;
    }
    Value converted;
    if (auto why = convert(field.type, *v, converted); !why.empty()) {
      faults.push_back(fmt::format("{}: {}", field.name, why));
      continue;
    }
    fields.append_new(field.name, std::move(converted));
  }
  if (!faults.empty()) {
    std::string text;
    for (const auto& f : faults) text += (text.empty() ? "" : "; ") + f;
    throw ValueError(fmt::format("Invalid {}: {}", kind.class_name, text));
  }
  return Message(&kind, std::move(fields));
}

Message Message::from_dict(const Value& data) {
  if (!data.is_map()) throw ValueError("Invalid Message: not a map");
  const Value* type = data.get("type");
  const KindSpec* kind = nullptr;
  if (type && type->is_string()) kind = kind_of_type(type->as_string());
  return make(kind ? kind->class_name : "Message", data.as_map());
}

Message Message::from_dict_as(std::string_view class_name, const Value& data) {
  if (!data.is_map()) throw ValueError(fmt::format("Invalid {}: not a map", class_name));
  return make(class_name, data.as_map());
}

Message Message::from_msgpack(std::string_view data) {
  return from_dict(coding::msgpack_decode(data));
}

Message Message::from_msgpack_as(std::string_view class_name, std::string_view data) {
  return from_dict_as(class_name, coding::msgpack_decode(data));
}

Value Message::to_dict(bool none_values) const {
  Map out;
  out.reserve(fields_.size());
  for (const auto& [k, v] : fields_)
    if (none_values || !v.is_null()) out.append_new(k, v);
  return Value(std::move(out));
}

std::string Message::to_msgpack(bool none_values) const {
  return coding::msgpack_encode(to_dict(none_values));
}

bool Message::is_a(std::string_view class_name) const {
  for (const KindSpec* k = kind_; k; k = *k->base ? find_kind(k->base) : nullptr)
    if (class_name == k->class_name) return true;
  return false;
}

bool Message::has_field(std::string_view field) const { return field_of(*kind_, field) != nullptr; }

const Value& Message::get(std::string_view field) const { return fields_.at(field); }

void Message::set(std::string_view field, const Value& value) {
  const FieldSpec* spec = field_of(*kind_, field);
  if (!spec) throw KeyError(fmt::format("{} has no field '{}'", kind_->class_name, field));
  if (value.is_null()) {
    if (spec->fallback != D::Null)
      throw ValueError(fmt::format("Invalid {}: {}: must not be null", kind_->class_name, field));
    fields_.set(std::string(field), Value());
    return;
  }
  Value converted;
  if (auto why = convert(spec->type, value, converted); !why.empty())
    throw ValueError(fmt::format("Invalid {}: {}: {}", kind_->class_name, field, why));
  fields_.set(std::string(field), std::move(converted));
}

std::string Message::type() const { return get("type").as_string(); }
std::string Message::sender() const { return get("sender").as_string(); }
std::string Message::channel() const { return get("channel").as_string(); }
std::string Message::id() const { return get("id").as_string(); }

std::string Message::response_channel() const {
  const Value& back = get("back_channel");
  if (back.is_string() && !back.as_string().empty()) return back.as_string();
  return sender();
}

std::string Message::debug_form() const {
  return fmt::format("Message(type={}, channel={}, sender={})", type(), channel(), sender());
}

std::string Message::short_form() const {
  return fmt::format("({}, {}, {})", type(), channel(), sender());
}

}  // namespace zorv::service::bus
