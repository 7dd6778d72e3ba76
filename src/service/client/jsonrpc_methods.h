// Service methods by name: interface records of "backend_getInterface", the
// parameter map used to place named parameters, and the binding of a call's
// positional and named arguments to the JSON-RPC parameter list.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "foundation/value.h"

namespace zorv::service {

struct MethodSignature {
  std::string name;
  std::vector<std::string> args;               // declared arguments without "self"
  std::vector<std::optional<Value>> defaults;  // per declared argument
  std::optional<std::string> varargs;
  std::optional<std::string> keywords;
};

// Throws ValueError (naming the missing field) when the record cannot be mapped.
MethodSignature method_signature_from_record(const Value& record);
// Parameter name to default (null for required and for starred entries
// beyond "defaults"), in "params" order.
Map parameter_map_from_record(const Value& record);
// Binds a call; TypeError naming the method when the arguments do not bind.
std::vector<Value> bind_method_call(const MethodSignature& sig, const std::vector<Value>& args,
                                    const Map& kwargs);
// Places named parameters by the parameter map (ValueError "Invalid param
// '{name}' for method '{method}'").
std::vector<Value> place_named_params(const std::string& method, const Map& param_map,
                                      const Map& given);

// Read time-out of a JSON-RPC method in seconds.
double get_rpc_timeout(const std::string& method);
// Its tables: exact method names, then patterns (searched in the name), then
// the default.
const std::vector<std::pair<std::string, double>>& rpc_timeouts();
const std::vector<std::pair<std::string, double>>& rpc_timeouts_regex();
inline constexpr double RPC_TIMEOUTS_DEFAULT = 300;

}  // namespace zorv::service
