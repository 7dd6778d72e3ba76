#include "foundation/logging/log_context.h"

#include <fmt/format.h>

#include <atomic>
#include <mutex>

#include "foundation/errors.h"
#include "foundation/logging/logging_config.h"
#include "foundation/logging/record.h"
#include "foundation/text/ascii.h"
#include "foundation/text/text_file.h"
#include "foundation/threads/mutex.h"

namespace zorv::logging {

namespace {

const ContextPtr& empty_context() {
  static const auto* empty = new ContextPtr(std::make_shared<const Map>());
  return *empty;
}

ContextPtr& thread_context() {
  thread_local ContextPtr current = empty_context();
  return current;
}

Mutex g_filter_mutex;
std::atomic<bool> g_filter_active{false};  // a non-empty filter map is set

std::string trimmed(std::string_view text) { return std::string(ascii_strip(text)); }

using zorv::internal::split;

}  // namespace

ContextPtr current_context() { return thread_context(); }
ContextPtr capture_context() { return thread_context(); }

std::optional<ContextToken> set_context(const Value& new_context) {
  if (!new_context.is_map()) return std::nullopt;
  ContextToken token(thread_context());
  thread_context() = std::make_shared<const Map>(new_context.as_map());
  return token;
}

void set_context(ContextPtr new_context) {
  thread_context() = new_context ? std::move(new_context) : empty_context();
}

void reset_context(const ContextToken& token) { set_context(token.previous()); }

ScopedContext::ScopedContext(ContextPtr context) : previous_(thread_context()) {
  set_context(std::move(context));
}

ScopedContext::~ScopedContext() { set_context(std::move(previous_)); }

void ContextFilter::set_filter(const Value& filter_dict) {
  auto next = std::make_shared<FilterDict>();
  if (!filter_dict.is_null()) {
    if (!filter_dict.is_map()) throw ValueError("filter_dict must be a dictionary");
    for (const auto& [key, value] : filter_dict.as_map()) {
      std::vector<Value> allowed;
      if (value.is_list_kind(ListKind::List)) {
        for (const Value& item : value.as_list()) allowed.push_back(item);
      } else {
        allowed.push_back(value);
      }
      next->emplace_back(key, std::move(allowed));
    }
  }
  MutexLock lock(g_filter_mutex);
  g_filter_active.store(!next->empty(), std::memory_order_release);
  dict_ = std::move(next);
}

void ContextFilter::set_filter_from_string(const Value& filter_string) {
  if (filter_string.is_null()) return set_filter(Value());
  std::vector<std::string> entries;
  if (filter_string.is_string()) {
    entries = split(filter_string.as_string(), ';');
  } else if (filter_string.is_list_kind(ListKind::List)) {
    for (const Value& item : filter_string.as_list()) entries.push_back(item.str());
  } else {
    throw ValueError("filter_string must be either string or list");
  }
  Map dict;
  for (const std::string& entry : entries) {
    std::vector<std::string> parts = split(entry, '=');
    if (parts.size() != 2) continue;
    Value values = Value::list();
    for (const std::string& v : split(parts[1], ',')) values.as_list().push_back(Value(trimmed(v)));
    dict.set(trimmed(parts[0]), std::move(values));
  }
  set_filter(Value(std::move(dict)));
}

ContextFilter::FilterDict ContextFilter::filter_dict() const {
  MutexLock lock(g_filter_mutex);
  return *dict_;
}

Value ContextFilter::get_context() const { return Value(*current_context()); }

bool ContextFilter::filter(LogRecord& record) const {
  if (!record.context || record.context->empty()) record.context = current_context();
  if (!g_filter_active.load(std::memory_order_acquire)) return true;
  std::shared_ptr<const FilterDict> dict;
  {
    MutexLock lock(g_filter_mutex);
    dict = dict_;
  }
  for (const auto& [key, allowed] : *dict) {
    // The entry "logger" always holds the record's logger name.
    Value logger_name;
    const Value* value = record.context->get(key);
    if (key == "logger") {
      logger_name = Value(std::string(record.name.empty() ? "root" : record.name));
      value = &logger_name;
    }
    if (!value || !value->truthy()) return false;
    bool found = false;
    for (const Value& candidate : allowed)
      if (candidate == *value) found = true;
    if (!found) return false;
  }
  return true;
}

std::string ContextFilter::describe() const {
  MutexLock lock(g_filter_mutex);
  return fmt::format("<ContextFilter ({} keys)>", dict_->size());
}

ContextFilter& context_filter() {
  static auto* filter = new ContextFilter();
  return *filter;
}

void set_filter(const Value& filter_dict) {
  add_context_filter_to_loggers();
  context_filter().set_filter(filter_dict);
}

void set_filter_from_string(const Value& filter_string) {
  add_context_filter_to_loggers();
  context_filter().set_filter_from_string(filter_string);
}

}  // namespace zorv::logging
