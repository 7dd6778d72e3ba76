// The objects of one netboot run that are no plain values: the service
// clients, the bus listener and the depot repository. The flow state holds
// their names for scripts; the flow itself keeps them here. Main thread.
#pragma once

#include <memory>
#include <string>

#include "foundation/value.h"

namespace zorv::service {
class ServiceClient;
}
namespace zorv::depot {
class Repository;
}

namespace zorv::bootapp {

class BootimageMessagebusListener;
class BootimageUIHook;

struct NetbootSession {
  std::shared_ptr<service::ServiceClient> backend;
  std::shared_ptr<service::ServiceClient> adminBackend;
  std::shared_ptr<BootimageMessagebusListener> messagebus_listener;
  std::shared_ptr<depot::Repository> depot;
  std::shared_ptr<BootimageUIHook> uihook;
  // Whether the first service client of the run was built (it alone may set
  // the system clock).
  bool first_client_built = false;
};

// Calls a service method of `client` with named arguments (and unnamed
// ones first).
Value call_service(service::ServiceClient& client, const std::string& method, const Map& kwargs,
                   const std::vector<Value>& args = {});

// The entry `name` of a map value, or null (never of a temporary).
const Value* field(const Value& v, std::string_view name);
const Value* field(Value&& v, std::string_view name) = delete;
// The value of `key` in the map `name` of the flow state, or null.
class FlowState;
Value state_entry(const FlowState& state, std::string_view name, std::string_view key);

// `text` with every "{name}" replaced by `value`.
std::string fill_named(std::string text, std::string_view name, const std::string& value);

// Registers `secret` with the secret filter and, when `ui` is given, as a
// confidential UI string (empty texts are skipped).
class UI;
void register_secret(const std::string& secret, UI* ui);

}  // namespace zorv::bootapp
