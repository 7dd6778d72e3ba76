// The outermost layer of a backend stack: offers the wrapped layer's methods
// and adds methods from an extension class and from the ".conf" files of an
// extension directory. No extension is ever program text read at run time:
// an extension class is a set of compiled functions registered under a name,
// and an extension file selects compiled extension units (with parameters)
// through the extension-file hook. Registries may be changed from any thread;
// an extender's method table is fixed when its constructor returns.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "backend/backend.h"

namespace zorv::backend {

class BackendExtender;

// One method an extension adds; `fn` runs with the extender as its backend,
// so it reaches the stack below (and other extension methods) through
// `extender.call(...)`.
struct ExtensionMethod {
  MethodDescriptor descriptor;
  std::function<Value(BackendExtender& extender, CallArgs& args)> fn;
};
using ExtensionMethods = std::vector<ExtensionMethod>;

// An extension class: its public functions become methods of the extender.
void registerExtensionClass(const std::string& name, ExtensionMethods methods);
// nullptr when no class of that name is registered. Registering a class
// again leaves extenders built with the earlier one unchanged.
std::shared_ptr<const ExtensionMethods> findExtensionClass(const std::string& name);

// An extension unit: the methods it defines for the parameters an extension
// file gives it.
using ExtensionUnit = std::function<ExtensionMethods(const Map& params)>;
void registerExtensionUnit(const std::string& name, ExtensionUnit unit);

// Turns one extension file (path and text) into the methods it defines.
using ExtensionFileHook =
    std::function<ExtensionMethods(const std::string& path, const std::string& text)>;
// The default hook reads the file as data: blank lines and lines starting
// with "#" are skipped; every other line names a registered unit, optionally
// followed by "=" and a map literal of parameters (JSON, or Python literal
// notation). An unknown unit or a malformed line is an error.
ExtensionMethods readExtensionUnits(const std::string& path, const std::string& text);
// Replaces the hook (nullptr restores the default).
void setExtensionFileHook(ExtensionFileHook hook);

class BackendExtender : public ExtendedBackend {
 public:
  // `backend` must be an ExtendedBackend, a BackendDispatcher or a
  // BackendAccessControl (TypeError otherwise). Options (case-insensitive):
  // extensionconfigdir, extensionclass (the name of a registered class),
  // extensionreplacemethods (default true), overwrite, plus the Backend ones.
  // BackendConfigurationError when the extensions cannot be read.
  BackendExtender(BackendPtr backend, const Map& options = {});

  std::string class_name() const override { return "BackendExtender"; }

  // Runs a function of the extension class with this extender as receiver.
  Value _executeMethodOnExtensionClass(const std::string& method, CallArgs& args);

 private:
  void create_extensions();

  std::string extension_dir_;
  std::string extension_class_;
  bool replace_methods_ = true;
  std::shared_ptr<const ExtensionMethods> class_methods_;
};

}  // namespace zorv::backend
