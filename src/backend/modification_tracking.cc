#include "backend/modification_tracking.h"

#include <algorithm>

#include "foundation/logging/logger.h"
#include "foundation/threads/mutex.h"

namespace zorv::backend {

namespace {

logging::Logger& log() { return logging::get_logger("zorv.general"); }

}  // namespace

ModificationTrackingBackend::ModificationTrackingBackend(BackendPtr backend, bool overwrite)
    : ExtendedBackend(std::move(backend), overwrite) {}

void ModificationTrackingBackend::addBackendChangeListener(ListenerPtr listener) {
  MutexLock lock(mutex_);
  for (const auto& l : listeners_)
    if (l->equals(*listener)) return;
  listeners_.push_back(std::move(listener));
}

void ModificationTrackingBackend::removeBackendChangeListener(
    const BackendModificationListener& listener) {
  MutexLock lock(mutex_);
  auto it = std::find_if(listeners_.begin(), listeners_.end(),
                         [&](const ListenerPtr& l) { return l->equals(listener); });
  if (it != listeners_.end()) listeners_.erase(it);
}

std::vector<ListenerPtr> ModificationTrackingBackend::listeners() const {
  MutexLock lock(mutex_);
  return listeners_;
}

Value ModificationTrackingBackend::_executeMethod(const std::string& method, CallArgs& args) {
  auto& logger = log();
  if (logger.is_enabled_for(logging::DEBUG))
    logger.debug("ModificationTrackingBackend {}: executing {} on backend {}", text_form(), method,
                 backend()->text_form());
  Value result = backend()->invoke(method, args);
  size_t underscore = method.find('_');
  if (underscore == std::string::npos) return result;
  std::string_view operation = std::string_view(method).substr(underscore + 1);
  std::optional<Event> event;
  if (operation == "insertObject")
    event = Event::Inserted;
  else if (operation == "updateObject")
    event = Event::Updated;
  else if (operation == "deleteObjects")
    event = Event::Deleted;
  if (event) {
    _fireEvent(*event, args.args.empty() ? Value() : args.args[0]);
    _fireEvent(Event::Modified, Value());
  }
  return result;
}

void ModificationTrackingBackend::_fireEvent(Event event, const Value& value) {
  // Listeners run without the lock, over the list as it was.
  for (const ListenerPtr& listener : listeners()) {
    try {
      switch (event) {
        case Event::Inserted:
          listener->objectInserted(*this, value);
          break;
        case Event::Updated:
          listener->objectUpdated(*this, value);
          break;
        case Event::Deleted:
          listener->objectsDeleted(*this, value);
          break;
        case Event::Modified:
          listener->backendModified(*this);
          break;
      }
    } catch (const std::exception& e) {
      log().error("{}", e.what());
    }
  }
}

}  // namespace zorv::backend
