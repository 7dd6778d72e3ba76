// The process-wide observable handler (`observable_handler`): hands the masked
// text of every record to its observers. Observers are called outside every
// lock of the logging facility (the list is copied first), so an observer may
// take other locks, the scripting interpreter's included, and may log.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "foundation/logging/handlers.h"
#include "foundation/threads/mutex.h"

namespace zorv::logging {

class ObservableHandler;

class LogObserver {
 public:
  virtual ~LogObserver() = default;
  virtual void messageChanged(ObservableHandler& subject, const std::string& message) = 0;
  // Observers that wrap another object compare by that object.
  virtual const void* identity() const { return this; }
};

class ObservableHandler : public Handler {
 public:
  ObservableHandler();
  // Puts the handler on the root logger when no observable handler hangs on
  // any logger, then adds `observer` unless already attached.
  void attach_observer(std::shared_ptr<LogObserver> observer);
  void attachObserver(std::shared_ptr<LogObserver> observer) {
    attach_observer(std::move(observer));
  }
  // Removes `observer` when attached; without observers left, removes every
  // observable handler from every logger.
  void detach_observer(const LogObserver& observer);
  void detachObserver(const LogObserver& observer) { detach_observer(observer); }
  std::vector<std::shared_ptr<LogObserver>> observers() const;

  void handle(const LogRecord& record) override;
  std::string describe() const override;

 protected:
  void write_line(const LogRecord&, std::string&) override ZORV_REQUIRES(lock_) {}

 private:
  mutable Mutex observers_lock_;
  std::vector<std::shared_ptr<LogObserver>> observers_ ZORV_GUARDED_BY(observers_lock_);
};

ObservableHandler& observable_handler();
std::shared_ptr<ObservableHandler> observable_handler_ptr();

}  // namespace zorv::logging
