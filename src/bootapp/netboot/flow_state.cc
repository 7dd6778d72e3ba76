#include "bootapp/netboot/flow_state.h"

#include "bootapp/netboot/flow_constants.h"
#include "foundation/errors.h"
#include "foundation/threads/mutex.h"

namespace zorv::bootapp {

std::string FlowState::text(std::string_view name) const {
  Value v = get(name);
  if (v.is_null()) return {};
  if (v.is_string()) return v.as_string();
  return v.str();
}

std::vector<std::pair<std::string, Value>> flow_constants() {
  std::vector<Value> secret_substrings;
  for (auto s : SECRET_SUBSTRINGS) secret_substrings.emplace_back(s);
  return {
      {"DEPOT_MOUNT", Value(DEPOT_MOUNT)},
      {"DHCLIENT_LEASES_FILE", Value(DHCLIENT_LEASES_FILE)},
      {"LOG_FILE", Value(LOG_FILE)},
      {"ZORV_TMP_DIR", Value(ZORV_TMP_DIR)},
      {"PELKIN_IN", Value(PELKIN_IN)},
      {"SYSCONF_INI", Value(SYSCONF_INI)},
      {"SCRIPT_PATH", Value(SCRIPT_PATH)},
      {"SECRET_SUBSTRINGS", Value(std::move(secret_substrings), ListKind::Tuple)},
      {"SERVICE_CONNECT_TIMEOUT", Value(SERVICE_CONNECT_TIMEOUT)},
      {"__version__", Value(kProgramVersion)},
  };
}

std::vector<std::pair<std::string, Value>> initial_flow_state() {
  const Value text("");
  return {
      {"cmdline", Value::map()},
      {"feature_flags", Value::list()},
      {"bootimageVersion", text},
      {"hostname", text},
      {"domain", text},
      {"nextserver", text},
      {"pckey", text},
      {"otp", text},
      {"ipaddress", text},
      {"netmask", text},
      {"gateway", text},
      {"nameserver", text},
      {"usedNetworkDevice", text},
      {"netdev", text},
      {"hardwareAddress", text},
      {"clientId", text},
      {"hostId", text},
      {"fqdn", text},
      {"actionScript", text},
      {"productId", text},
      {"product", Value::map()},
      {"depotId", Value()},
      {"depot", Value()},
      {"depotUrl", Value()},
      {"isWebdav", Value(false)},
      {"protocol", Value::list()},
      {"backend", Value()},
      {"adminBackend", Value()},
      {"messagebus_listener", Value()},
      {"productOnClient", Value()},
      {"productProperties", Value::map()},
      {"productPropertyValues", Value::map()},
      {"configStates", Value::map()},
      {"generalConfig", Value::map()},
      {"networkConfig", Value::map()},
      {"softwareLicenseKey", text},
      {"kovrantPassword", Value()},
      {"encryptedPassword", text},
      {"inUefi", Value(false)},
      {"inSecureboot", Value(false)},
      {"askBeforeInst", Value(true)},
      {"scriptMessageSubject", Value()},
      {"scriptMessageObserver", Value()},
      {"rebootWanted", Value(false)},
      {"shutdownWanted", Value(false)},
      {"termRequested", Value(false)},
      {"returnCode", Value(0)},
      {"exceptionMessage", Value()},
      {"connectionException", Value()},
  };
}

MapFlowState::MapFlowState() {
  for (auto& [name, value] : flow_constants()) values_.set(name, value);
  for (auto& [name, value] : initial_flow_state()) values_.set(name, value);
}

Value MapFlowState::get(std::string_view name) const {
  MutexLock lock(mutex_);
  const Value* v = values_.get(name);
  return v ? *v : Value();
}

void MapFlowState::set(std::string_view name, const Value& value) {
  MutexLock lock(mutex_);
  values_.set(std::string(name), value);
}

void MapFlowState::set_ui(std::shared_ptr<UI> ui, std::shared_ptr<BootimageUIHook> hook) {
  MutexLock lock(mutex_);
  ui_ = std::move(ui);
  hook_ = std::move(hook);
}

std::shared_ptr<UI> MapFlowState::ui() const {
  MutexLock lock(mutex_);
  return ui_;
}

void FlowState::run_python_file(const std::string& path) {
  throw NotImplementedError("No interpreter to run " + path);
}

}  // namespace zorv::bootapp
