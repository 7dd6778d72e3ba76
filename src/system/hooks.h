// System hooks: the process-wide, ordered list of hook objects that follow
// and steer the hooked operations (reboot, halt, the disk operations, the
// hardware audit, the size and count walks and the tree copy), and the one
// protocol every hooked operation runs. The list is locked; operations
// iterate over a snapshot and call hooks without holding the lock, on the
// calling thread.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "foundation/value.h"

namespace zorv::system {

// One argument or result of a hook call: a plain value, or a C++ object
// (progress subject, disk) that the scripting layer turns into its own
// object and back.
struct HookValue {
  Value value;
  std::shared_ptr<void> object;
  std::type_index type = typeid(void);

  HookValue() = default;
  HookValue(Value v) : value(std::move(v)) {}
  template <typename T>
  static HookValue of(std::shared_ptr<T> p) {
    HookValue h;
    if (p) {
      h.type = typeid(T);
      h.object = std::move(p);
    }
    return h;
  }
  bool is_object() const { return object != nullptr; }
  template <typename T>
  std::shared_ptr<T> as() const {
    if (!object || type != std::type_index(typeid(T))) return nullptr;
    return std::static_pointer_cast<T>(object);
  }
};
using HookArgs = std::vector<HookValue>;

// What each hooked operation does with the hooks' returns.
struct HookedOperation {
  std::string_view name;    // "copy", "Harddisk_createPartition", ...
  bool pre_replaces;        // pre_ return becomes the arguments
  bool post_replaces;       // post_ return becomes the result
  bool error_gets_partial;  // error_ receives the partial result
  bool system_hook_only;    // declared by SystemHook, not SystemSpecificHook
};
// The 28 operations in declaration order.
const std::vector<HookedOperation>& hooked_operations();
// Throws KeyError for an unknown name.
const HookedOperation& hooked_operation(std::string_view name);

// Base of every hook. `call` runs the hook's method `method` ("pre_copy",
// "post_getSize", "error_reboot"); nullopt means the hook does not define it,
// which leaves arguments and result unchanged. A pre_ return of several
// arguments is a list value or several HookValues; see HookReturn.
class SystemHook {
 public:
  virtual ~SystemHook() = default;
  // `args` are the method's positional arguments (for post_ with a result
  // and error_ with a partial result, those come last before the error);
  // `kwargs` the named options of the operations that have them (a map or
  // null); `error` is set for error_ methods.
  virtual std::optional<HookArgs> call(std::string_view method, const HookArgs& args,
                                       const Value& kwargs, std::exception_ptr error);
  // Identity used by add/remove (the scripting layer wraps one script object
  // per registration, and two wrappers of the same object are the same hook).
  virtual const void* identity() const { return this; }
};
using SystemHookPtr = std::shared_ptr<SystemHook>;

// Appends the hook unless the same hook (identity) is registered.
void addSystemHook(SystemHookPtr hook);
// Removes the hook if registered; otherwise nothing.
void removeSystemHook(const SystemHook& hook);
// The registered hooks in order (a snapshot).
std::vector<SystemHookPtr> hooks();
bool hooks_empty();

// Runs one hooked operation. `args` are the operation's arguments; the first
// `fixed` of them (the disk object of the Harddisk_ operations) are passed
// to every method but never replaced. Where the pre_ return counts it
// replaces the others (a script's tuple gives several values, anything else
// one); a map after them replaces `kwargs` (mount options). `work`
// gets the final arguments and returns the result (a null HookValue for
// operations without one). `partial` is read on failure for operations whose
// error_ gets the result so far. Returns the (possibly replaced) result.
//
// A failure inside a pre_ or post_ method leaves at once, calling no error_.
// Hook methods are called with no lock held.
class HookRun {
 public:
  HookRun(std::string_view operation, HookArgs args, Value kwargs = Value(), size_t fixed = 0);
  // pre_ hooks; returns the arguments for the work.
  HookArgs& pre();
  // error_ hooks with the exception (and partial result); the caller rethrows.
  void error(std::exception_ptr error, const HookValue* partial = nullptr);
  // post_ hooks; returns the final result. `post_args` replaces the
  // arguments passed to post_ (auditHardware passes fewer than pre_ got).
  HookValue post(HookValue result, const HookArgs* post_args = nullptr);
  HookArgs& args() { return args_; }
  Value& kwargs() { return kwargs_; }

 private:
  const HookedOperation& op_;
  std::vector<SystemHookPtr> hooks_;
  HookArgs args_;
  Value kwargs_;
  size_t fixed_;
};

// Convenience for the common shape: pre, work, error/post.
template <typename Work>
HookValue run_hooked(std::string_view operation, HookArgs args, Work&& work,
                     const HookValue* partial = nullptr, Value kwargs = Value(), size_t fixed = 0) {
  HookRun run(operation, std::move(args), std::move(kwargs), fixed);
  HookArgs& final_args = run.pre();
  HookValue result;
  try {
    result = work(final_args);
  } catch (...) {
    run.error(std::current_exception(), partial);
    throw;
  }
  return run.post(std::move(result));
}

}  // namespace zorv::system
