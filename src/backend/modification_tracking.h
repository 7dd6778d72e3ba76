// A forwarding wrapper that tells registered listeners, after each
// successful insertObject, updateObject or deleteObjects made through it,
// what was changed. Listeners are called synchronously on the calling
// thread, in registration order; the list is guarded and each event is
// delivered to a snapshot of it, so listeners may add or remove listeners
// (their own included) while an event is delivered.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "backend/backend.h"
#include "foundation/threads/mutex.h"

namespace zorv::backend {

class BackendModificationListener {
 public:
  virtual ~BackendModificationListener() = default;
  virtual void objectInserted(Backend& backend, const Value& obj) {}
  virtual void objectUpdated(Backend& backend, const Value& obj) {}
  virtual void objectsDeleted(Backend& backend, const Value& objs) {}
  virtual void backendModified(Backend& backend) {}
  // Listeners are kept without duplicates by this equality.
  virtual bool equals(const BackendModificationListener& other) const { return this == &other; }
};

using ListenerPtr = std::shared_ptr<BackendModificationListener>;

class ModificationTrackingBackend : public ExtendedBackend {
 public:
  explicit ModificationTrackingBackend(BackendPtr backend, bool overwrite = true);
  std::string class_name() const override { return "ModificationTrackingBackend"; }

  void addBackendChangeListener(ListenerPtr listener);
  void removeBackendChangeListener(const BackendModificationListener& listener);
  std::vector<ListenerPtr> listeners() const;

  Value _executeMethod(const std::string& method, CallArgs& args) override;

 private:
  enum class Event { Inserted, Updated, Deleted, Modified };
  void _fireEvent(Event event, const Value& value);

  mutable Mutex mutex_;
  std::vector<ListenerPtr> listeners_ ZORV_GUARDED_BY(mutex_);
};

}  // namespace zorv::backend
