#include "foundation/logging/observable_handler.h"

#include <fmt/format.h>

#include "foundation/logging/log_exception.h"
#include "foundation/logging/logging_config.h"
#include "foundation/logging/registry.h"
#include "foundation/logging/secret_filter.h"
#include "foundation/threads/mutex.h"

namespace zorv::logging {

ObservableHandler::ObservableHandler() : Handler(HandlerKind::Observable) {}

void ObservableHandler::attach_observer(std::shared_ptr<LogObserver> observer) {
  if (!observer) return;
  if (get_all_handlers({HandlerKind::Observable}).empty())
    LoggerRegistry::root().add_handler(observable_handler_ptr());
  MutexLock lock(observers_lock_);
  for (const auto& attached : observers_)
    if (attached->identity() == observer->identity()) return;
  observers_.push_back(std::move(observer));
}

void ObservableHandler::detach_observer(const LogObserver& observer) {
  bool none_left;
  {
    MutexLock lock(observers_lock_);
    std::erase_if(observers_, [&](const auto& o) { return o->identity() == observer.identity(); });
    none_left = observers_.empty();
  }
  if (none_left) remove_all_handlers({HandlerKind::Observable});
}

std::vector<std::shared_ptr<LogObserver>> ObservableHandler::observers() const {
  MutexLock lock(observers_lock_);
  return observers_;
}

void ObservableHandler::handle(const LogRecord& record) {
  if (record.levelno < level()) return;
  // A copy: observers run with no lock of ours held, and may attach, detach or log.
  std::vector<std::shared_ptr<LogObserver>> observers = this->observers();
  if (observers.empty()) return;
  std::string text = record.message;
  if (!record.trace.empty()) {
    text += '\n';
    text += record.trace;
    if (text.back() == '\n') text.pop_back();
  }
  secret_filter().mask(text);
  for (const auto& observer : observers) {
    try {
      observer->messageChanged(*this, text);
    } catch (...) {
      handle_log_exception(std::current_exception(), &record, /*to_stderr=*/true);
    }
  }
}

std::string ObservableHandler::describe() const {
  return fmt::format("<ObservableHandler ({} observers)>", observers().size());
}

std::shared_ptr<ObservableHandler> observable_handler_ptr() {
  static const auto* handler =
      new std::shared_ptr<ObservableHandler>(std::make_shared<ObservableHandler>());
  return *handler;
}

ObservableHandler& observable_handler() { return *observable_handler_ptr(); }

}  // namespace zorv::logging
