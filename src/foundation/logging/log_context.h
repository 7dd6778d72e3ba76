// The log context: a small map per thread (such as "instance" ->
// "messagebus") that tags every record logged on that thread and is shown in
// the third field of each line, and the process-wide context filter that can
// drop records by their context. A new thread starts with an empty context;
// code that starts a thread on behalf of another copies it explicitly with
// capture_context()/ScopedContext or with_log_context().
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/value.h"

namespace zorv::logging {

struct LogRecord;

// Shared and immutable: records and tasks hold the very map that was current.
using ContextPtr = std::shared_ptr<const Map>;

// The current context of the calling thread (an empty map by default).
ContextPtr current_context();

// Restores the context that was current before a set_context.
class ContextToken {
 public:
  explicit ContextToken(ContextPtr previous) : previous_(std::move(previous)) {}
  const ContextPtr& previous() const { return previous_; }

 private:
  ContextPtr previous_;
};

// Makes `new_context` the current context of the calling thread. A value that
// is not a map changes nothing and gives no token.
std::optional<ContextToken> set_context(const Value& new_context);
void set_context(ContextPtr new_context);
void reset_context(const ContextToken& token);

// Scope: sets the context on entry and restores the previous one on leaving,
// also when leaving by an exception.
class LogContext {
 public:
  explicit LogContext(const Value& new_context) : token_(set_context(new_context)) {}
  ~LogContext() {
    if (token_) reset_context(*token_);
  }
  LogContext(const LogContext&) = delete;
  LogContext& operator=(const LogContext&) = delete;

 private:
  std::optional<ContextToken> token_;
};

// For threads that carry the context of the thread that started them:
//   auto ctx = capture_context();
//   std::thread t([ctx] { ScopedContext scope(ctx); ... });
ContextPtr capture_context();
class ScopedContext {
 public:
  explicit ScopedContext(ContextPtr context);
  ~ScopedContext();
  ScopedContext(const ScopedContext&) = delete;
  ScopedContext& operator=(const ScopedContext&) = delete;

 private:
  ContextPtr previous_;
};
// Wraps `fn` so that it runs under the context current at this call.
template <typename F>
auto with_log_context(F fn) {
  return [ctx = capture_context(), fn = std::move(fn)](auto&&... args) mutable {
    ScopedContext scope(ctx);
    return fn(std::forward<decltype(args)>(args)...);
  };
}

// The process-wide filter on record contexts (`context_filter`).
class ContextFilter {
 public:
  using FilterDict = std::vector<std::pair<std::string, std::vector<Value>>>;

  // Null clears the filter; a map replaces it (a list value is taken as the
  // allowed values, any other value as the one allowed value); anything else
  // throws ValueError "filter_dict must be a dictionary".
  void set_filter(const Value& filter_dict);
  // Null clears; "k=v1,v2;k2=v" text or a list of "k=v" entries; anything
  // else throws ValueError "filter_string must be either string or list".
  void set_filter_from_string(const Value& filter_string);
  FilterDict filter_dict() const;
  // The current context of the calling thread, as a map value.
  Value get_context() const;
  // Tags `record` with the current context when it has none, then returns
  // whether the record passes the filter map.
  bool filter(LogRecord& record) const;
  std::string describe() const;

 private:
  std::shared_ptr<const FilterDict> dict_ = std::make_shared<FilterDict>();
};

ContextFilter& context_filter();
// Module-level forms: attach the filter to every logger, then set it.
void set_filter(const Value& filter_dict);
void set_filter_from_string(const Value& filter_string);

}  // namespace zorv::logging
