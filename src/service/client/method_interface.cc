#include "service/client/method_interface.h"

#include <fmt/format.h>

#include <algorithm>

#include "foundation/errors.h"
#include "foundation/logging/logger.h"

namespace zorv::service {
namespace {

logging::Logger& log() { return logging::get_logger("zorvcommon.general"); }

}  // namespace

std::shared_ptr<const MethodInterface::Snapshot> MethodInterface::description() const {
  MutexLock lock(mutex_);
  return description_;
}

std::shared_ptr<const MethodInterface::Snapshot> MethodInterface::offered_methods() const {
  MutexLock lock(mutex_);
  return offered_;
}

void MethodInterface::clear() {
  auto empty = std::make_shared<const Snapshot>();
  MutexLock lock(mutex_);
  description_ = std::move(empty);
}

void MethodInterface::load(const std::function<Value()>& fetch) {
  auto fresh = std::make_shared<Snapshot>();
  try {
    Value records = fetch();
    for (const auto& record : records.as_list()) {
      const std::string& name = record.as_map().at("name").as_string();
      fresh->records.push_back(record);
      fresh->param_maps[name] = parameter_map_from_record(record);
    }
  } catch (const std::exception& e) {
    log().error("Failed to get interface description: {}", e.what());
  }
  MutexLock lock(mutex_);
  description_ = std::move(fresh);
}

void MethodInterface::offer_all() {
  std::shared_ptr<const Snapshot> from = description();
  auto offered = std::make_shared<Snapshot>(*offered_methods());
  for (const auto& record : from->records) {
    std::string name;
    try {
      name = record.as_map().at("name").as_string();
      if (name != "backend_getInterface" && name != "backend_exit") {
        log().debug("Creating instance method: {}", name);
        offered->methods[name] = method_signature_from_record(record);
      } else {
        offered->methods[name] = MethodSignature{name, {}, {}, {}, {}};
      }
      if (std::find(offered->method_order.begin(), offered->method_order.end(), name) ==
          offered->method_order.end())
        offered->method_order.push_back(name);
    } catch (const std::exception& e) {
      log().error("Failed to create instance method '{}': {}", record.repr(), e.what());
    }
  }
  MutexLock lock(mutex_);
  offered_ = std::move(offered);
}

std::vector<Value> MethodInterface::records() const { return description()->records; }

Value MethodInterface::record(const std::string& method) const {
  for (const auto& r : description()->records)
    if (r.is_map() && r.get("name") && *r.get("name") == Value(method)) return r;
  throw ValueError(fmt::format("Method '{}' not found in JSON-RPC interface", method));
}

std::vector<Value> MethodInterface::place_named(const std::string& method,
                                                const Map& params) const {
  std::shared_ptr<const Snapshot> snapshot = description();
  auto it = snapshot->param_maps.find(method);
  if (it == snapshot->param_maps.end())
    throw ValueError(fmt::format("Method '{}' not found in interface description", method));
  return place_named_params(method, it->second, params);
}

std::vector<std::string> MethodInterface::offered_names() const {
  return offered_methods()->method_order;
}

bool MethodInterface::offers(const std::string& name) const {
  return offered_methods()->methods.count(name) > 0;
}

std::optional<MethodSignature> MethodInterface::offered(const std::string& name) const {
  std::shared_ptr<const Snapshot> snapshot = offered_methods();
  auto it = snapshot->methods.find(name);
  if (it == snapshot->methods.end()) return std::nullopt;
  return it->second;
}

}  // namespace zorv::service
