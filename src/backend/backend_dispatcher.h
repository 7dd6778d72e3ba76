// Named backends and the dispatcher over them. A backend is described by a
// "{name}.conf" file that sets `module` (the backend kind, a JSON text) and
// `config` (its options, a JSON object); the file is read as data only. The
// kind is looked up in a registry of compiled backend classes. The
// dispatcher loads the backends the dispatch rules name and offers one
// method per vocabulary name routed to at least one of them, merging their
// results. Its method table is fixed once the constructor returns; calls need
// no lock.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "backend/backend.h"
#include "formats/backend_config_file.h"
#include "formats/server_config_files.h"

namespace zorv::backend {

using formats::BackendConfig;
using formats::parseBackendConfig;

// The parsed file, kept per path for the life of the process (a changed file
// takes effect after a restart); the existence test runs at every call.
// BackendConfigurationError when the file is missing or not of the form.
BackendConfig loadBackendConfig(const std::string& path);

// Builds a backend of one kind from its options and context.
using BackendKindFactory = std::function<BackendPtr(const Map& options, Backend* context)>;
// Registers (or replaces) a kind under its module name, such as "JSONRPC".
void registerBackendKind(const std::string& module, BackendKindFactory factory);
// nullptr when no class is registered for the module.
BackendKindFactory findBackendKind(const std::string& module);

using DispatchRules = std::vector<formats::DispatchRule>;

// Merges one backend's result into the result so far: lists and tuples are
// concatenated, maps merged (later entries win), sets joined; otherwise a
// non-null result replaces the one so far.
Value mergeDispatchResults(Value so_far, Value next);

class BackendDispatcher : public Backend {
 public:
  // Options (case-insensitive): dispatchconfig (list of [pattern, [names]]),
  // dispatchconfigfile, dispatchignoremodules, backendconfigdir, plus the
  // Backend options. `context` receives cross-calls of the loaded backends
  // (the dispatcher itself when null).
  explicit BackendDispatcher(const Map& options, Backend* context = nullptr);
  ~BackendDispatcher() override;

  std::string class_name() const override { return "BackendDispatcher"; }
  std::string text_form() const override;
  bool is_backend_dispatcher() const override { return true; }
  bool is_extended_config_data_backend() const { return extended_; }

  const DispatchRules& dispatcher_getConfig() const { return rules_; }
  std::vector<std::string> dispatcher_getBackendNames() const;
  // The loaded backend of that name, nullptr when none.
  BackendPtr backend(const std::string& name) const;

  void backend_setOptions(const Value& options) override;
  Map backend_getOptions() override;
  void backend_exit() override;

  Value _dispatchMethod(const std::vector<std::string>& backends, const std::string& method,
                        const Map& named);

 private:
  void load_backends(const Map& options);
  void create_instance_methods();

  std::string dispatch_file_;
  DispatchRules rules_;
  std::vector<std::string> ignore_modules_;
  std::string config_dir_;
  std::vector<std::pair<std::string, BackendPtr>> backends_;
  bool extended_ = false;
};

}  // namespace zorv::backend
