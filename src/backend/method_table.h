// Methods by name: the descriptor of one backend method (parameters, marks,
// documentation), its callable, and the name-keyed table every backend layer
// holds. Forwarding, dispatching and extension all copy a descriptor and bind
// a different callable. Tables are filled while a backend is built and only
// read afterwards, so reading them needs no lock.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/value.h"
#include "service/client/jsonrpc_methods.h"

namespace zorv::backend {

struct MethodParam {
  std::string name;
  std::optional<Value> default_value;  // nullopt: the parameter is required
  std::string type_text;               // declared type, empty when none
};

struct MethodDescriptor {
  std::string name;
  std::vector<MethodParam> params;  // named parameters without the receiver
  std::optional<std::string> varargs;
  std::optional<std::string> keywords;
  std::optional<std::string> doc;
  bool no_export = false;
  bool deprecated = false;
  std::optional<std::string> alternative_method;
};

// The marks of a method where it is defined; both return the descriptor.
MethodDescriptor& no_export(MethodDescriptor& method);
MethodDescriptor& deprecated(MethodDescriptor& method,
                             std::optional<std::string> alternative_method = std::nullopt);

// One call's arguments after binding: one value per named parameter in
// descriptor order, the variable-positional values and the named arguments
// no parameter takes.
struct CallArgs {
  std::vector<Value> args;
  std::vector<Value> varargs;
  Map keywords;
  const Value& operator[](size_t i) const { return args[i]; }
};

using MethodFn = std::function<Value(CallArgs&)>;

struct Method {
  Method(MethodDescriptor d, MethodFn f);
  MethodDescriptor descriptor;
  MethodFn fn;
  service::MethodSignature signature;  // the same parameters for the binder
};
using MethodPtr = std::shared_ptr<const Method>;

// Binds positional and named arguments Python-style, with the service
// client's binder (TypeError naming the method when they do not fit).
CallArgs bind_call(const Method& method, const std::vector<Value>& positional, const Map& named);

class MethodTable {
 public:
  // Adds or replaces the method of that name.
  void set(MethodPtr method);
  void set(MethodDescriptor descriptor, MethodFn fn);
  bool erase(std::string_view name);
  // nullptr when there is no such method.
  const Method* find(std::string_view name) const;
  MethodPtr get(std::string_view name) const;
  bool contains(std::string_view name) const { return find(name) != nullptr; }
  // In ascending name order.
  const std::map<std::string, MethodPtr, std::less<>>& entries() const { return methods_; }

 private:
  std::map<std::string, MethodPtr, std::less<>> methods_;
};

// Public: the name does not begin with "_" and the method is not no_export.
bool is_public(const MethodDescriptor& method);

// The interface description record of one method.
Value describe_method(const MethodDescriptor& method);

// (parameter-list text, argument text): "attributes=[], **filter" and
// "attributes=attributes, **filter".
std::pair<std::string, std::string> get_function_signature_and_args(const MethodDescriptor& method);

// A descriptor in one expression: params given as {name} or {name, default}.
MethodDescriptor make_descriptor(std::string name, std::vector<MethodParam> params,
                                 std::optional<std::string> keywords = std::nullopt,
                                 std::optional<std::string> doc = std::nullopt);

}  // namespace zorv::backend
