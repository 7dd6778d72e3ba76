#include "backend/backend.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>

#include "backend/filter_matcher.h"
#include "foundation/errors.h"
#include "foundation/force/force.h"
#include "foundation/logging/logger.h"
#include "foundation/text/unicode.h"

namespace zorv::backend {

namespace {

logging::Logger& log() { return logging::get_logger("zorv.general"); }

}  // namespace

// ---- BackendOptions ----

BackendOptions::BackendOptions(Map defaults, Map store)
    : defaults_(std::move(defaults)), own_store_(std::move(store)) {}

BackendOptions::BackendOptions(Map defaults, StoreProvider provider)
    : defaults_(std::move(defaults)), provider_(std::move(provider)) {}

Value BackendOptions::get(std::string_view name) const {
  if (const Value* v = store().get(name)) return *v;
  if (const Value* v = defaults_.get(name)) return *v;
  throw KeyError(py_repr_string(name));
}

void BackendOptions::set(std::string_view name, Value value) {
  store().set(std::string(name), std::move(value));
}

std::vector<std::string> BackendOptions::keys() const {
  std::vector<std::string> out;
  for (const auto& [k, v] : defaults_) out.push_back(k);
  return out;
}

Map BackendOptions::items() const {
  Map out = defaults_;
  for (const auto& [k, v] : store()) out.set(k, v);
  return out;
}

// ---- Backend ----

Backend::Backend(const Map& options, Backend* context) : context_(context), options_(Map{}) {
  for (const auto& [key, value] : options) {
    std::string option = unicode_lower(key);
    if (option == "name") {
      name_ = value.is_null() ? "" : forceUnicode(value);
    } else if (option == "username") {
      username_ = value.is_null() ? "" : forceUnicode(value);
    } else if (option == "password") {
      password_ = value.is_null() ? "" : forceUnicode(value);
    } else if (option == "option_store" || option == "optionstore") {
      if (value.is_map()) options_ = BackendOptions(Map{}, value.as_map());
    }
  }
  if (context_) log().info("Backend context was set to {}", context_->text_form());
  add_backend_methods();
}

Backend::~Backend() = default;

void Backend::add_option_defaults(const Map& defaults) {
  for (const auto& [k, v] : defaults) options_.set_default(k, v);
}

void Backend::add_method(MethodDescriptor descriptor, MethodFn fn) {
  methods_.set(std::move(descriptor), std::move(fn));
}

void Backend::add_backend_methods() {
  add_method(make_descriptor("backend_setOptions", {{"options"}}), [this](CallArgs& a) {
    backend_setOptions(a[0]);
    return Value();
  });
  add_method(make_descriptor("backend_getOptions", {}),
             [this](CallArgs&) { return Value(backend_getOptions()); });
  add_method(make_descriptor("backend_getInterface", {}),
             [this](CallArgs&) { return backend_getInterface(); });
  add_method(make_descriptor("backend_exit", {}), [this](CallArgs&) {
    backend_exit();
    return Value();
  });
}

Value Backend::call(std::string_view method, const Map& named) {
  return call(method, std::vector<Value>{}, named);
}

Value Backend::call(std::string_view method, const std::vector<Value>& positional,
                    const Map& named) {
  const Method* m = methods_.find(method);
  if (!m)
    throw AttributeError(
        fmt::format("'{}' object has no attribute '{}'", class_name(), std::string(method)));
  CallArgs args = bind_call(*m, positional, named);
  return m->fn(args);
}

Value Backend::call_one(std::string_view method, Value argument) {
  const Method* m = methods_.find(method);
  if (m && m->descriptor.params.size() == 1 && !m->descriptor.varargs && !m->descriptor.keywords) {
    // One parameter: the argument is already bound.
    CallArgs args;
    args.args.push_back(std::move(argument));
    return m->fn(args);
  }
  return call(method, std::vector<Value>{std::move(argument)}, Map{});
}

Value Backend::invoke(std::string_view method, CallArgs& args) {
  const Method* m = methods_.find(method);
  if (!m)
    throw AttributeError(
        fmt::format("'{}' object has no attribute '{}'", class_name(), std::string(method)));
  return m->fn(args);
}

std::string Backend::text_form() const {
  if (name_.empty()) return fmt::format("<{}()>", class_name());
  return fmt::format("<{}(name={})>", class_name(), py_repr_string(name_));
}

bool Backend::_objectHashMatches(const Map& obj_hash, const Map& filter) const {
  return FilterMatcher(filter).matches(obj_hash);
}

void Backend::backend_setOptions(const Value& options) {
  Value map = forceDict(options);
  for (const auto& [key, value] : map.as_map()) {
    if (!options_.contains(key)) continue;
    Value current = options_.get(key);
    if (current.kind() != value.kind()) {
      log().debug("Wrong type {} for option {}, expecting type {}", value.type_name(), key,
                  current.type_name());
      continue;
    }
    options_.set(key, value);
  }
}

Map Backend::backend_getOptions() { return options_.copy(); }

Value Backend::backend_getInterface() const { return describeInterface(*this); }

Value describeInterface(const Backend& backend) {
  std::vector<Value> records;
  auto& logger = log();
  // The table is ordered by name, which is the order of the records.
  for (const auto& [name, method] : backend.methods().entries()) {
    if (!is_public(method->descriptor)) continue;
    Value record = describe_method(method->descriptor);
    if (logger.is_enabled_for(logging::TRACE))
      logger.trace("{} interface method: name {}, params {}", backend.class_name(), name,
                   record.get("params")->repr());
    records.push_back(std::move(record));
  }
  return Value(std::move(records));
}

BackendScope::~BackendScope() noexcept(false) {
  if (std::uncaught_exceptions() > errors_) {
    try {
      backend_.backend_exit();
    } catch (const std::exception& e) {
      log().error("Failed to exit backend {}: {}", backend_.text_form(), e.what());
    }
    return;
  }
  backend_.backend_exit();
}

// ---- ExtendedBackend ----

ExtendedBackend::ExtendedBackend(BackendPtr backend, bool overwrite, const Map& options,
                                 Backend* context)
    : Backend(options, context), backend_(std::move(backend)), overwrite_(overwrite) {
  if (!backend_) throw ValueError("No backend given");
  if (!has_own_context()) {
    log().info("Setting context to backend {}", backend_->text_form());
    _setContext(backend_.get());
  }
  _createInstanceMethods();
}

void ExtendedBackend::_createInstanceMethods() {
  auto& logger = log();
  for (const auto& [name, method] : backend_->methods().entries()) {
    if (!is_public(method->descriptor)) continue;
    logger.trace("Found public {} method {}", backend_->class_name(), name);
    if (methods_.contains(name)) {
      if (overwrite_) {
        logger.debug("{}: overwriting method {} of backend instance {}", class_name(), name,
                     backend_->text_form());
        continue;
      }
      logger.debug("{}: not overwriting method {} of backend instance {}", class_name(), name,
                   backend_->text_form());
    }
    MethodDescriptor d = method->descriptor;
    std::string method_name = name;
    methods_.set(std::move(d),
                 [this, method_name](CallArgs& a) { return _executeMethod(method_name, a); });
    forwarded_.push_back(name);
  }
}

void ExtendedBackend::add_method(MethodDescriptor descriptor, MethodFn fn) {
  // Methods a subclass defines after the forwarding was generated: with
  // overwrite they win, without it the forwarded method stays.
  if (!overwrite_ && std::binary_search(forwarded_.begin(), forwarded_.end(), descriptor.name))
    return;
  Backend::add_method(std::move(descriptor), std::move(fn));
}

Value ExtendedBackend::_executeMethod(const std::string& method, CallArgs& args) {
  auto& logger = log();
  if (logger.is_enabled_for(logging::DEBUG))
    logger.debug("ExtendedBackend {}: executing {} on backend {}", text_form(), method,
                 backend_->text_form());
  return backend_->invoke(method, args);
}

Backend* ExtendedBackend::_get_backend_dispatcher() {
  Backend* current = this;
  while (current) {
    if (current->is_backend_dispatcher()) return current;
    auto* extended = dynamic_cast<ExtendedBackend*>(current);
    current = extended ? extended->backend_.get() : nullptr;
  }
  return nullptr;
}

void ExtendedBackend::backend_setOptions(const Value& options) {
  Backend::backend_setOptions(options);
  backend_->backend_setOptions(options);
}

Map ExtendedBackend::backend_getOptions() {
  Map out = Backend::backend_getOptions();
  for (auto& [k, v] : backend_->backend_getOptions()) out.set(k, std::move(v));
  return out;
}

void ExtendedBackend::backend_exit() {
  log().debug("Calling backend_exit() on backend {}", backend_->text_form());
  backend_->backend_exit();
}

}  // namespace zorv::backend
