#include "foundation/logging/logger.h"

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <map>

#include "foundation/logging/handlers.h"
#include "foundation/logging/log_context.h"
#include "foundation/logging/record.h"
#include "foundation/logging/registry.h"
#include "foundation/threads/mutex.h"

namespace zorv::logging {

namespace internal {
// The configuration made when the facility is first used (logging_config.cc).
void initial_configuration();
}  // namespace internal

namespace {

struct Registry {
  Mutex mutex;
  std::vector<std::unique_ptr<Logger>> loggers;  // root first; never shrinks
  std::map<std::string, Logger*, std::less<>> by_name;
};

Registry& registry() {
  static auto* r = [] {
    auto* created = new Registry();
    created->loggers.push_back(std::make_unique<Logger>("root"));
    created->loggers.front()->set_context_filter(true);
    created->by_name.emplace("root", created->loggers.front().get());
    return created;
  }();
  return *r;
}

// Context names by logger name; kept for the name, not for one logger object.
Mutex g_context_names_mutex;
std::map<std::string, std::string, std::less<>>& context_names()
    ZORV_REQUIRES(g_context_names_mutex) {
  static auto* names = new std::map<std::string, std::string, std::less<>>();
  return *names;
}
std::atomic<bool> g_any_context_name{false};

thread_local bool t_initializing = false;

uint64_t thread_id() {
  thread_local const uint64_t id = static_cast<uint64_t>(::syscall(SYS_gettid));
  return id;
}

// Nearest registered ancestor of a dotted name.
Logger* nearest_ancestor(const Registry& r, std::string_view name) {
  while (true) {
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return r.loggers.front().get();
    name = name.substr(0, dot);
    auto it = r.by_name.find(name);
    if (it != r.by_name.end()) return it->second;
  }
}

}  // namespace

namespace internal {
void clear_context_names() {
  MutexLock lock(g_context_names_mutex);
  context_names().clear();
}
}  // namespace internal

Mutex& LoggerRegistry::mutex() { return registry().mutex; }

Logger& LoggerRegistry::root() { return *registry().loggers.front(); }

Logger& LoggerRegistry::logger(std::string_view name) {
  Registry& r = registry();
  if (name.empty()) name = "root";
  MutexLock lock(r.mutex);
  auto it = r.by_name.find(name);
  if (it != r.by_name.end()) return *it->second;
  auto created = std::make_unique<Logger>(std::string(name));
  Logger* logger = created.get();
  r.loggers.push_back(std::move(created));
  r.by_name.emplace(std::string(name), logger);
  // A new logger may sit between existing ones: re-link every parent.
  for (size_t i = 1; i < r.loggers.size(); ++i)
    r.loggers[i]->parent_.store(nearest_ancestor(r, r.loggers[i]->name()),
                                std::memory_order_release);
  logger->set_context_filter(true);
  update_effective_levels();
  update_chains();
  return *logger;
}

std::vector<Logger*> LoggerRegistry::all() {
  Registry& r = registry();
  MutexLock lock(r.mutex);
  std::vector<Logger*> out;
  for (const auto& logger : r.loggers) out.push_back(logger.get());
  return out;
}

LoggerRegistry::HandlerList LoggerRegistry::handlers(const Logger& logger) {
  MutexLock lock(mutex());
  return logger.handlers_ ? *logger.handlers_ : HandlerList{};
}

void LoggerRegistry::set_handlers(Logger& logger, HandlerList handlers) {
  auto next = std::make_shared<const HandlerList>(std::move(handlers));
  MutexLock lock(mutex());
  logger.handlers_ = std::move(next);
  update_chains();
}

void LoggerRegistry::update_chains() {
  for (const auto& logger : registry().loggers) {
    HandlerList chain;
    for (const Logger* l = logger.get(); l;) {
      if (l->handlers_) chain.insert(chain.end(), l->handlers_->begin(), l->handlers_->end());
      if (!l->propagate()) break;
      l = l->parent();
    }
    logger->chain_ = std::make_shared<const HandlerList>(std::move(chain));
  }
}

void LoggerRegistry::update_effective_levels() {
  // Loggers are registered parents first is not guaranteed: resolve by walking.
  for (const auto& logger : registry().loggers) {
    int level = NOTSET;
    for (const Logger* l = logger.get(); l; l = l->parent()) {
      level = l->level();
      if (level != NOTSET) break;
    }
    logger->effective_.store(level, std::memory_order_relaxed);
  }
}

void LoggerRegistry::ensure_initialized() {
  static std::once_flag once;
  if (t_initializing) return;
  std::call_once(once, [] {
    t_initializing = true;
    internal::initial_configuration();
    t_initializing = false;
  });
}

bool Logger::is_enabled_for(int level) const {
  return level >= effective_.load(std::memory_order_relaxed);
}

void Logger::set_level(int level) {
  MutexLock lock(LoggerRegistry::mutex());
  level_.store(level, std::memory_order_relaxed);
  LoggerRegistry::update_effective_levels();
  if (level != NOTSET && !parent() && this != registry().loggers.front().get())
    effective_.store(level, std::memory_order_relaxed);  // a logger outside the registry
}

std::string Logger::context_name() const {
  if (!g_any_context_name.load(std::memory_order_acquire)) return {};
  MutexLock lock(g_context_names_mutex);
  auto it = context_names().find(name_);
  return it == context_names().end() ? std::string() : it->second;
}

void Logger::set_context_name(std::string name) const {
  MutexLock lock(g_context_names_mutex);
  context_names()[name_] = std::move(name);
  g_any_context_name.store(true, std::memory_order_release);
}

void Logger::add_handler(std::shared_ptr<Handler> handler) {
  MutexLock lock(LoggerRegistry::mutex());
  auto next = handlers_ ? *handlers_ : std::vector<std::shared_ptr<Handler>>{};
  for (const auto& h : next)
    if (h == handler) return;
  next.push_back(std::move(handler));
  handlers_ = std::make_shared<const std::vector<std::shared_ptr<Handler>>>(std::move(next));
  LoggerRegistry::update_chains();
}

void Logger::remove_handler(const Handler& handler) {
  MutexLock lock(LoggerRegistry::mutex());
  if (!handlers_) return;
  auto next = *handlers_;
  std::erase_if(next, [&](const auto& h) { return h.get() == &handler; });
  handlers_ = std::make_shared<const std::vector<std::shared_ptr<Handler>>>(std::move(next));
  LoggerRegistry::update_chains();
}

std::vector<std::shared_ptr<Handler>> Logger::handlers() const {
  return LoggerRegistry::handlers(*this);
}

void Logger::log(int level, std::string_view message, SourceLocation where) const {
  if (!is_enabled_for(level)) return;
  log_text(level, message, where);
}

void Logger::log_text(int level, std::string_view message, SourceLocation where) const {
  emit(level, message, where.file_name(), static_cast<int>(where.line()), where.function_name(), {},
       false);
}

void Logger::log_at(int level, std::string_view message, const CallSite& where,
                    std::string_view trace) const {
  if (!is_enabled_for(level)) return;
  emit(level, message, where.pathname, where.lineno, where.func_name, trace, true);
}

namespace {
thread_local HeldBackRecords* t_held_back = nullptr;
}  // namespace

HeldBackRecords::HeldBackRecords() : outer_(t_held_back) { t_held_back = this; }
HeldBackRecords::~HeldBackRecords() { t_held_back = outer_; }

void Logger::emit(int level, std::string_view message, std::string_view pathname, int lineno,
                  std::string_view func_name, std::string_view trace, bool owned) const {
  if (t_held_back) {
    ++t_held_back->count_;
    return;
  }
  // The message text reuses the thread's buffer of the record before (a
  // record made inside a handler simply gets a new one).
  thread_local std::string spare;
  LogRecord record;
  record.logger = this;
  record.name = name_;
  record.levelno = level;
  record.message.swap(spare);
  record.message.assign(message);
  if (owned) {
    record.owned_pathname.assign(pathname);
    record.owned_func_name.assign(func_name);
    record.pathname = record.owned_pathname;
    record.func_name = record.owned_func_name;
  } else {
    record.pathname = pathname;
    record.func_name = func_name;
  }
  record.lineno = lineno;
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  record.created_ns = int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
  record.thread = thread_id();
  static const int pid = static_cast<int>(::getpid());
  record.process = pid;
  record.trace.assign(trace);
  handle(record);
  record.message.swap(spare);
  if (spare.capacity() > 65536) std::string().swap(spare);
}

void Logger::handle(LogRecord& record) const {
  try {
    if (has_context_filter() && !context_filter().filter(record)) return;
  } catch (...) {
    return;  // a filter that fails drops the record, never the caller
  }
  std::shared_ptr<const std::vector<std::shared_ptr<Handler>>> chain;
  {
    MutexLock lock(LoggerRegistry::mutex());
    chain = chain_;
    if (!chain && handlers_) chain = handlers_;  // a logger outside the registry
  }
  if (chain)
    for (const auto& handler : *chain) handler->handle(record);
}

void Logger::set_propagate(bool on) {
  MutexLock lock(LoggerRegistry::mutex());
  propagate_.store(on, std::memory_order_relaxed);
  LoggerRegistry::update_chains();
}

Logger& get_logger(std::string_view name) {
  LoggerRegistry::ensure_initialized();
  return LoggerRegistry::logger(name);
}

}  // namespace zorv::logging
