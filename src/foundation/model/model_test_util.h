// Test helpers for the object model: building objects by class name, catching
// error texts, and capturing the model's log records.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "foundation/logging/handlers.h"
#include "foundation/logging/logger.h"
#include "foundation/logging/record.h"
#include "foundation/model/class_info.h"
#include "foundation/threads/mutex.h"

namespace zorv::model {

inline ObjectPtr make(std::string_view cls, Map named = {}) {
  return construct(get_object_type(cls), std::move(named));
}

template <typename E, typename F>
std::string error_text(F&& f) {
  try {
    f();
  } catch (const E& e) {
    return e.what();
  }
  return "<no error>";
}

// Records what "zorvcommon.general" logs while it lives.
class LogCapture : public logging::Handler {
 public:
  LogCapture() : logging::Handler(logging::HandlerKind::Other, 0) {}
  void handle(const logging::LogRecord& record) override {
    MutexLock lock(mutex_);
    records.emplace_back(record.levelno, record.message);
  }
  std::vector<std::pair<int, std::string>> records;

 protected:
  void write_line(const logging::LogRecord&, std::string&) override {}

 private:
  Mutex mutex_;
};

struct ScopedLogCapture {
  ScopedLogCapture() : capture(std::make_shared<LogCapture>()) {
    logging::get_logger("zorvcommon.general").add_handler(capture);
  }
  ~ScopedLogCapture() { logging::get_logger("zorvcommon.general").remove_handler(*capture); }
  std::shared_ptr<LogCapture> capture;
};

}  // namespace zorv::model
