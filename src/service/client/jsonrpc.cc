// JSON-RPC calls with the encoding the server version allows, results as
// model objects, and the service methods offered by name.
#include <fmt/format.h>
#include <openssl/rand.h>

#include <chrono>
#include <optional>
#include <string_view>

#include "foundation/coding/compression.h"
#include "foundation/coding/json.h"
#include "foundation/coding/msgpack.h"
#include "foundation/coding/msgpack_reader.h"
#include "foundation/logging/logger.h"
#include "foundation/model/wire.h"
#include "service/client/service_client.h"

namespace zorv::service {
namespace {

logging::Logger& log() { return logging::get_logger("zorvcommon.general"); }

// The bytes of the "result" member of a MessagePack answer map whose "error"
// member is absent or nil; nullopt for anything else (the caller then takes
// the general path, which also words every error).
std::optional<std::string_view> result_slice(std::string_view data) {
  using Reader = coding::MsgpackReader;
  Reader reader(data);
  Reader::Item top = reader.next();
  if (top.type != Reader::Type::Map) return std::nullopt;
  std::optional<std::string_view> result;
  for (uint32_t i = 0; i < top.count; ++i) {
    Reader::Item key = reader.next();
    if (key.type != Reader::Type::Str) return std::nullopt;
    const size_t start = reader.offset();
    if (key.text == "error") {
      if (reader.next().type != Reader::Type::Nil) return std::nullopt;
      continue;
    }
    if (!reader.skip()) return std::nullopt;
    if (key.text == "result") result = data.substr(start, reader.offset() - start);
  }
  if (!reader.at_end()) return std::nullopt;
  return result;
}

std::string uuid4() {
  unsigned char b[16];
  RAND_bytes(b, sizeof b);
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  std::string out;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += fmt::format("{:02x}", b[i]);
  }
  return out;
}

bool ends_with(const std::string& s, std::string_view suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

Value ServiceClient::jsonrpc(const std::string& method, const Value& params,
                             const JsonRpcOptions& options) {
  std::vector<Value> param_list;
  if (params.is_map() && !params.as_map().empty()) {
    param_list = interface_.place_named(method, params.as_map());
  } else if (params.is_list()) {
    param_list = params.as_list();
  } else if (!params.is_null() && params.truthy()) {
    throw TypeError(fmt::format("Invalid params for method '{}': {}", method, params.type_name()));
  }
  std::string id = uuid4();
  Map rpc{{"jsonrpc", "2.0"},
          {"id", id},
          {"method", method},
          {"params", model::serialize(Value(std::move(param_list)))}};
  Value request(std::move(rpc));
  if (log().is_enabled_for(logging::TRACE)) log().trace("RPC: {}", request.repr());
  Headers headers;
  headers.add("Accept-Encoding", "deflate, gzip, lz4");
  ServerVersion version = server_version();
  std::string body, content_type, content_encoding;
  if (version.at_least(MIN_VERSION_MSGPACK)) {
    body = coding::msgpack_encode(request);
    content_type = "application/msgpack";
  } else {
    body = coding::json_encode(request);
    content_type = "application/json";
  }
  headers.set("Content-Type", content_type);
  headers.set("Accept", content_type);
  if (version.at_least(MIN_VERSION_LZ4)) {
    log().trace("Compressing data with lz4");
    body = coding::compress_data(body, "lz4", 0, true);
    content_encoding = "lz4";
  } else if (version.at_least(MIN_VERSION_GZIP)) {
    log().trace("Compressing data with gzip");
    body = coding::compress_data(body, "gzip");
    content_encoding = "gzip";
  }
  if (!content_encoding.empty()) {
    headers.set("Content-Encoding", content_encoding);
    headers.set("Accept-Encoding", content_encoding);
  }
  double read_timeout = options.read_timeout && *options.read_timeout != 0
                            ? *options.read_timeout
                            : get_rpc_timeout(method);
  log().info(
      "JSON-RPC request to {}: id={}, method={}, Content-Type={}, Content-Encoding={}, timeout={}",
      base_url(), py_repr_string(id), method, content_type, content_encoding,
      Value(read_timeout).repr());
  RequestOptions ro;
  ro.headers = std::move(headers);
  ro.connect_timeout = options.connect_timeout;
  ro.read_timeout = read_timeout;
  // The method's time-out bounds the whole answer, not only each wait for
  // its next byte: a service that sends a byte now and then must not hold
  // the caller for ever.
  ro.total_timeout = options.connect_timeout.value_or(config_.connect_timeout) + read_timeout;
  ro.data = std::move(body);
  ro.allow_status_codes =
      options.return_result_only ? std::vector<int>{200, 500} : std::vector<int>{};
  auto start = std::chrono::steady_clock::now();
  Response response = post(jsonrpc_path(), std::move(ro), options.assert_connected);
  double duration = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::string resp_type = response.headers.get("Content-Type").value_or("");
  std::string resp_encoding = response.headers.get("Content-Encoding").value_or("");
  log().info(
      "Got response status={}, id={}, method={}, Content-Type={}, Content-Encoding={}, "
      "duration={:0.3f}s",
      response.status_code, py_repr_string(id), method, resp_type, resp_encoding, duration);
  std::string data = std::move(response.content);
  if (resp_encoding.find("lz4") != std::string::npos) {
    log().trace("Decompressing data with lz4");
    data = coding::decompress_data(data, "lz4", kDefaultMaxBodySize);
  }
  std::optional<std::string> failure;
  if (response.status_code != 200)
    failure = fmt::format("{} - {}", response.status_code, response.reason);
  const bool objects = options.create_objects
                           ? *options.create_objects
                           : config_.create_objects && !ends_with(method, "_hash") &&
                                 !ends_with(method, "_listOfHashes") &&
                                 !ends_with(method, "_getHashes");
  // A plain successful MessagePack answer goes straight from its bytes into
  // objects, without a tree of values in between (results can hold hundreds
  // of thousands of objects).
  if (!failure && objects && options.return_result_only && resp_type == "application/msgpack")
    if (auto result = result_slice(data)) return model::deserialize_msgpack(*result);
  Value decoded;
  try {
    decoded = resp_type == "application/msgpack" ? coding::msgpack_decode(data)
                                                 : coding::json_decode(data);
  } catch (const Exception&) {
    if (failure) throw ZorvRpcError(*failure);
    throw;
  }
  data.clear();
  data.shrink_to_fit();
  if (!options.return_result_only) return decoded;
  const Value* error = decoded.is_map() ? decoded.get("error") : nullptr;
  if (error && !error->is_null() && error->truthy()) {
    log().debug("JSONRPC-response contains error");
    const Value* msg = error->is_map() ? error->get("message") : nullptr;
    std::string text = msg && !msg->is_null() && msg->truthy() ? msg->str() : error->str();
    throw ZorvRpcError(text, decoded);
  }
  if (failure) throw ZorvRpcError(*failure, decoded);
  Value result;
  if (decoded.is_map())
    if (Value* r = decoded.as_map().get("result")) result = std::move(*r);
  if (objects) return model::deserialize(std::move(result));
  return result;
}

void ServiceClient::load_interface() {
  interface_.load([this] {
    JsonRpcOptions o;
    o.assert_connected = false;
    o.create_objects = false;
    return jsonrpc("backend_getInterface", Value(), o);
  });
  create_jsonrpc_methods();
}

Value ServiceClient::call_method(const std::string& name, const std::vector<Value>& args,
                                 const Map& kwargs) {
  std::optional<MethodSignature> signature = interface_.offered(name);
  if (!signature)
    throw AttributeError(fmt::format("'ServiceClient' object has no attribute '{}'", name));
  if (name == "backend_getInterface") {
    if (!args.empty() || !kwargs.empty())
      throw TypeError(fmt::format("{}() takes 0 positional arguments but {} were given", name,
                                  args.size() + kwargs.size()));
    return Value(jsonrpc_interface());
  }
  if (name == "backend_exit") {
    if (!args.empty() || !kwargs.empty())
      throw TypeError(fmt::format("{}() takes 0 positional arguments but {} were given", name,
                                  args.size() + kwargs.size()));
    disconnect();
    return Value();
  }
  std::vector<Value> params = bind_method_call(*signature, args, kwargs);
  return jsonrpc(name, Value(std::move(params)));
}

}  // namespace zorv::service
