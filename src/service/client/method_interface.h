// The service methods a client knows: the records of "backend_getInterface"
// with their parameter maps (for named parameters), and the methods offered
// by name (client.host_getObjects(...)). Both are published as immutable
// snapshots: readers copy a pointer under the lock and work without it, so
// a reload never changes a description under a running call. Safe to call
// from any thread; its lock is a leaf (nothing else is taken or called while
// it is held).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/threads/mutex.h"
#include "foundation/value.h"
#include "service/client/jsonrpc_methods.h"

namespace zorv::service {

class MethodInterface {
 public:
  // Forgets the interface description; the offered methods stay.
  void clear();
  // Publishes the records `fetch` returns (called without the lock). A
  // failure is logged; the records read until then are kept.
  void load(const std::function<Value()>& fetch);
  // Offers every method of the description by name, keeping those offered
  // before; a record that cannot be mapped is logged and skipped.
  void offer_all();

  [[nodiscard]] std::vector<Value> records() const;
  // The record named `method`; ValueError when there is none.
  [[nodiscard]] Value record(const std::string& method) const;
  // The parameter list of a call with named parameters; ValueError when the
  // description has no such method or a name is unknown.
  [[nodiscard]] std::vector<Value> place_named(const std::string& method, const Map& params) const;

  // Offered names in the order of the description.
  [[nodiscard]] std::vector<std::string> offered_names() const;
  [[nodiscard]] bool offers(const std::string& name) const;
  [[nodiscard]] std::optional<MethodSignature> offered(const std::string& name) const;

 private:
  struct Snapshot {
    std::vector<Value> records;
    std::map<std::string, Map> param_maps;
    std::map<std::string, MethodSignature> methods;
    std::vector<std::string> method_order;
  };
  std::shared_ptr<const Snapshot> description() const;
  std::shared_ptr<const Snapshot> offered_methods() const;

  mutable Mutex mutex_;
  std::shared_ptr<const Snapshot> description_ ZORV_GUARDED_BY(mutex_) =
      std::make_shared<Snapshot>();
  std::shared_ptr<const Snapshot> offered_ ZORV_GUARDED_BY(mutex_) = std::make_shared<Snapshot>();
};

}  // namespace zorv::service
