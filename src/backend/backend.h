// The root of every backend layer: named, case-insensitive options, the
// context backend that receives internal cross-calls, the option set, the
// `backend_` methods, the filter-matching rule and the text form; and the
// forwarding wrapper ExtendedBackend. Every layer offers its methods through
// one name-keyed MethodTable that is complete when its constructor returns.
// A backend is shared (shared_ptr); the layer that wraps another owns it, the
// context is a plain pointer to a backend that outlives the calls. Calls may
// come from any thread; the tables are only read after construction, the
// option set is not guarded (set options before sharing a stack).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "backend/method_table.h"
#include "foundation/value.h"

namespace zorv::backend {

// Option defaults joined with the changed options.
class BackendOptions {
 public:
  // Returns the map to use at each access.
  using StoreProvider = std::function<Map&()>;

  explicit BackendOptions(Map defaults, Map store = {});
  BackendOptions(Map defaults, StoreProvider provider);

  // The store's entry, else the default; KeyError for a name with neither.
  Value get(std::string_view name) const;
  void set(std::string_view name, Value value);
  // True only for names that have a default.
  bool contains(std::string_view name) const { return defaults_.contains(name); }
  std::vector<std::string> keys() const;
  // The defaults overlaid by every entry of the store.
  Map items() const;
  Map copy() const { return items(); }
  void set_default(std::string name, Value value) {
    defaults_.set(std::move(name), std::move(value));
  }

 private:
  const Map& store() const { return provider_ ? provider_() : own_store_; }
  Map& store() { return provider_ ? provider_() : own_store_; }

  Map defaults_;
  Map own_store_;
  StoreProvider provider_;
};

class Backend : public std::enable_shared_from_this<Backend> {
 public:
  // `options`: name, username, password, option_store/optionstore, compared
  // without regard to case; others are ignored here. `context` is the backend
  // for cross-calls (this one when null).
  explicit Backend(const Map& options = {}, Backend* context = nullptr);
  virtual ~Backend();
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;

  // Calls a method by name with named arguments (bound against its
  // descriptor: TypeError for missing or unexpected ones). AttributeError
  // when this backend has no such method.
  Value call(std::string_view method, const Map& named = {});
  // Python-style: positional then named arguments.
  Value call(std::string_view method, const std::vector<Value>& positional, const Map& named);
  // Calls a method with one argument, as the only or first positional one.
  Value call_one(std::string_view method, Value argument);
  // Calls with arguments already bound to this method's descriptor.
  Value invoke(std::string_view method, CallArgs& args);

  const MethodTable& methods() const { return methods_; }
  bool has_method(std::string_view name) const { return methods_.contains(name); }

  // The class name as scripts see it.
  virtual std::string class_name() const { return "Backend"; }
  // "<Class(name='…')>", or "<Class()>" without a name.
  virtual std::string text_form() const;

  Backend& context() { return context_ ? *context_ : *this; }
  void _setContext(Backend* context) { context_ = context; }
  Backend* _getContext() { return &context(); }
  // Context given explicitly (not defaulting to this backend).
  bool has_own_context() const { return context_ != nullptr; }

  BackendOptions& options() { return options_; }
  const std::string& name() const { return name_; }
  const std::string& username() const { return username_; }

  // The filter-matching rule (filter_matcher.h).
  bool _objectHashMatches(const Map& obj_hash, const Map& filter) const;

  // True for the dispatcher class only.
  virtual bool is_backend_dispatcher() const { return false; }

  virtual void _init_backend(Backend& config_data_backend) {}
  virtual void backend_setOptions(const Value& options);
  virtual Map backend_getOptions();
  Value backend_getInterface() const;
  virtual void backend_exit() {}

 protected:
  // Registers (or replaces) a method of this layer; overridable so that a
  // forwarding wrapper can keep a forwarded method in place.
  virtual void add_method(MethodDescriptor descriptor, MethodFn fn);
  // Registers the `backend_` methods of this class on this object.
  void add_backend_methods();
  // Class option defaults: each class extends its base's map.
  void add_option_defaults(const Map& defaults);

  MethodTable methods_;

 private:
  std::string name_;
  std::string username_;
  std::string password_;
  Backend* context_ = nullptr;
  BackendOptions options_;
};

using BackendPtr = std::shared_ptr<Backend>;

// The interface description records of `backend`, sorted by name.
Value describeInterface(const Backend& backend);

// Scoped use: leaving the scope calls backend_exit, also when the scope ends
// by an error (which then propagates; a failing backend_exit during that is
// logged and dropped).
class BackendScope {
 public:
  explicit BackendScope(Backend& backend)
      : backend_(backend), errors_(std::uncaught_exceptions()) {}
  ~BackendScope() noexcept(false);
  BackendScope(const BackendScope&) = delete;
  BackendScope& operator=(const BackendScope&) = delete;

 private:
  Backend& backend_;
  int errors_;
};

// Forwards every public method of the wrapped backend that it does not define
// itself (with overwrite false: every one) through _executeMethod.
class ExtendedBackend : public Backend {
 public:
  ExtendedBackend(BackendPtr backend, bool overwrite = true, const Map& options = {},
                  Backend* context = nullptr);

  std::string class_name() const override { return "ExtendedBackend"; }
  const BackendPtr& backend() const { return backend_; }
  bool overwrite() const { return overwrite_; }

  // Calls the wrapped backend's method with the same arguments.
  virtual Value _executeMethod(const std::string& method, CallArgs& args);
  // The first backend dispatcher down the chain of wrapped backends, or nullptr.
  Backend* _get_backend_dispatcher();

  void backend_setOptions(const Value& options) override;
  Map backend_getOptions() override;
  void backend_exit() override;

 protected:
  void add_method(MethodDescriptor descriptor, MethodFn fn) override;
  void _createInstanceMethods();

 private:
  BackendPtr backend_;
  bool overwrite_;
  std::vector<std::string> forwarded_;  // sorted names of generated methods
};

}  // namespace zorv::backend
