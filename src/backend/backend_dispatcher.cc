#include "backend/backend_dispatcher.h"

#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "backend/config_data_backend.h"
#include "backend/extended_config_data_backend.h"
#include "backend/jsonrpc_backend.h"
#include "foundation/coding/json.h"
#include "foundation/errors.h"
#include "foundation/force/force.h"
#include "foundation/logging/logger.h"
#include "foundation/logging/secret_filter.h"
#include "foundation/server_config/server_discovery.h"
#include "foundation/text/pattern.h"
#include "foundation/text/unicode.h"
#include "foundation/threads/mutex.h"

namespace zorv::backend {
namespace {

logging::Logger& log() { return logging::get_logger("zorv.general"); }

// The process-wide tables: backend kinds by module name, and the backend
// and dispatch configuration files read so far, by path.
struct Shared {
  Mutex mutex;
  std::map<std::string, BackendKindFactory> kinds ZORV_GUARDED_BY(mutex) = {
      {"JSONRPC", [](const Map& options, Backend* context) -> BackendPtr {
         std::string address;
         for (const auto& [key, value] : options)
           if (unicode_lower(key) == "address" && value.is_string()) address = value.as_string();
         return std::make_shared<JSONRPCBackend>(address, options, context);
       }}};
  std::map<std::string, std::string> config_texts ZORV_GUARDED_BY(mutex);
  std::map<std::string, DispatchRules> dispatch_files ZORV_GUARDED_BY(mutex);
};

Shared& shared() {
  static Shared state;
  return state;
}

}  // namespace

BackendConfig loadBackendConfig(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec))
    throw BackendConfigurationError("Backend config file '" + path + "' not found");
  std::string text;
  {
    Shared& state = shared();
    MutexLock lock(state.mutex);
    auto& texts = state.config_texts;
    auto it = texts.find(path);
    if (it == texts.end()) {
      std::ifstream in(path, std::ios::binary);
      if (!in) throw BackendConfigurationError("Backend config file '" + path + "' not found");
      std::ostringstream content;
      content << in.rdbuf();
      it = texts.emplace(path, content.str()).first;
      struct stat st {};
      if (::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IROTH) &&
          it->second.find("password") != std::string::npos)
        log().warning("Backend config file '{}' holds a password and is readable by everyone",
                      path);
    }
    text = it->second;
  }
  return parseBackendConfig(text, path);
}

void registerBackendKind(const std::string& module, BackendKindFactory factory) {
  Shared& state = shared();
  MutexLock lock(state.mutex);
  state.kinds[module] = std::move(factory);
}

BackendKindFactory findBackendKind(const std::string& module) {
  Shared& state = shared();
  MutexLock lock(state.mutex);
  auto it = state.kinds.find(module);
  return it == state.kinds.end() ? nullptr : it->second;
}

Value mergeDispatchResults(Value so_far, Value next) {
  if (so_far.is_list() && next.is_list() && so_far.list_kind() == next.list_kind()) {
    auto& items = so_far.as_list();
    if (so_far.list_kind() == ListKind::Set) {
      for (auto& item : next.as_list()) {
        bool present = false;
        for (const auto& have : items) present = present || have == item;
        if (!present) items.push_back(std::move(item));
      }
    } else {
      for (auto& item : next.as_list()) items.push_back(std::move(item));
    }
    return so_far;
  }
  if (so_far.is_map() && next.is_map()) {
    for (auto& [key, value] : next.as_map()) so_far.as_map().set(key, value);
    return so_far;
  }
  return next.is_null() ? so_far : next;
}

namespace {

DispatchRules rules_from_value(const Value& value) {
  DispatchRules rules;
  if (!value.is_list())
    throw BackendConfigurationError("Bad dispatcher config: not a list of rules");
  for (const auto& rule : value.as_list()) {
    if (!rule.is_list() || rule.as_list().size() != 2 || !rule.as_list()[0].is_string())
      throw BackendConfigurationError("Bad dispatcher config: rule " + rule.repr());
    std::vector<std::string> names;
    const Value& targets = rule.as_list()[1];
    if (targets.is_string()) {
      names.push_back(targets.as_string());
    } else if (targets.is_list()) {
      for (const auto& name : targets.as_list())
        names.push_back(name.is_string() ? name.as_string() : name.repr());
    } else {
      throw BackendConfigurationError("Bad dispatcher config: rule " + rule.repr());
    }
    rules.emplace_back(rule.as_list()[0].as_string(), std::move(names));
  }
  return rules;
}

DispatchRules read_dispatch_file(const std::string& path) {
  Shared& state = shared();
  MutexLock lock(state.mutex);
  auto& cache = state.dispatch_files;
  auto it = cache.find(path);
  if (it != cache.end()) return it->second;
  log().info("Loading dispatch config file '{}'", path);
  std::error_code ec;
  if (!std::filesystem::exists(path, ec))
    throw BackendConfigurationError("Dispatch config file '" + path + "' not found");
  try {
    formats::BackendDispatchConfigFile file{Value(path)};
    return cache.emplace(path, file.parse()).first->second;
  } catch (const Exception& e) {
    throw BackendConfigurationError("Failed to load dispatch config file '" + path +
                                    "': " + e.message());
  }
}

std::string join(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

}  // namespace

BackendDispatcher::BackendDispatcher(const Map& options, Backend* context)
    : Backend(options, context) {
  Value direct_rules;
  for (const auto& [key, value] : options) {
    std::string option = unicode_lower(key);
    if (option == "dispatchconfig") {
      direct_rules = value;
    } else if (option == "dispatchconfigfile") {
      if (!value.is_null()) dispatch_file_ = value.is_string() ? value.as_string() : value.repr();
    } else if (option == "dispatchignoremodules") {
      if (value.is_list() && !value.as_list().empty()) {
        ignore_modules_.clear();
        for (const auto& m : value.as_list())
          if (m.is_string()) ignore_modules_.push_back(m.as_string());
      }
    } else if (option == "backendconfigdir") {
      if (value.is_string()) config_dir_ = value.as_string();
    }
  }
  if (!direct_rules.is_null()) rules_ = rules_from_value(direct_rules);
  if (!dispatch_file_.empty()) rules_ = read_dispatch_file(dispatch_file_);
  if (rules_.empty()) throw BackendConfigurationError("Dispatcher not configured");
  add_backend_methods();
  methods_.set(make_descriptor("dispatcher_getConfig", {}), [this](CallArgs&) {
    std::vector<Value> out;
    for (const auto& [pattern, names] : rules_) {
      std::vector<Value> targets(names.begin(), names.end());
      out.push_back(Value(std::vector<Value>{pattern, Value(std::move(targets))}, ListKind::Tuple));
    }
    return Value(std::move(out));
  });
  methods_.set(make_descriptor("dispatcher_getBackendNames", {}), [this](CallArgs&) {
    auto names = dispatcher_getBackendNames();
    return Value(std::vector<Value>(names.begin(), names.end()));
  });
  load_backends(options);
  create_instance_methods();
  for (auto& [name, backend] : backends_) backend->_init_backend(*this);
}

BackendDispatcher::~BackendDispatcher() = default;

void BackendDispatcher::load_backends(const Map& options) {
  if (config_dir_.empty()) throw BackendConfigurationError("Backend config dir not given");
  std::error_code ec;
  if (!std::filesystem::is_directory(config_dir_, ec))
    throw BackendConfigurationError("Backend config dir '" + config_dir_ + "' not found");
  std::set<std::string> names;
  for (const auto& [pattern, targets] : rules_) {
    for (const auto& name : targets) {
      if (name.empty())
        throw BackendConfigurationError("Bad dispatcher config: " + pattern +
                                        " has empty target backend: " + join(targets));
      names.insert(name);
    }
  }
  for (const auto& name : names) {
    log().info("Loading backend config '{}'", name);
    std::string file = (std::filesystem::path(config_dir_) / (name + ".conf")).string();
    BackendConfig config = loadBackendConfig(file);
    if (config.module.empty())
      throw BackendConfigurationError("No module defined in backend config file '" + file + "'");
    if (std::find(ignore_modules_.begin(), ignore_modules_.end(), config.module) !=
        ignore_modules_.end()) {
      log().notice("Ignoring module '{}', backend '{}'", config.module, name);
      continue;
    }
    if (!config.config.is_map())
      throw BackendConfigurationError("Bad type for config var in backend config file '" + file +
                                      "', has to be dict");
    BackendKindFactory factory = findBackendKind(config.module);
    if (!factory)
      throw BackendConfigurationError("No backend class registered for module '" + config.module +
                                      "' (backend config file '" + file + "')");
    Map backend_options = config.config.as_map();
    for (const auto& [key, value] : options) {
      // The dispatcher's own options are not the backend's.
      std::string option = unicode_lower(key);
      if (option == "dispatchconfig" || option == "dispatchconfigfile" ||
          option == "dispatchignoremodules" || option == "backendconfigdir")
        continue;
      backend_options.set(key, value);
    }
    backends_.emplace_back(name, factory(backend_options, &context()));
  }
  log().info("Dispatcher backends: {}", join(dispatcher_getBackendNames()));
}

void BackendDispatcher::create_instance_methods() {
  std::vector<const MethodTable*> tables;
  auto base = std::make_shared<ConfigDataBackend>();
  tables.push_back(&base->methods());
  BackendPtr extended_source;
  bool remote = false;
  for (const auto& [name, backend] : backends_) {
    if (backend->class_name() == "JSONRPCBackend") {
      remote = true;
      continue;
    }
    tables.push_back(&backend->methods());
  }
  if (remote) {
    extended_source = std::make_shared<ExtendedConfigDataBackend>(base);
    tables.push_back(&extended_source->methods());
    extended_ = true;
  }
  std::vector<std::unique_ptr<Pattern>> patterns;
  for (const auto& [pattern, targets] : rules_)
    patterns.push_back(std::make_unique<Pattern>(pattern));

  for (const MethodTable* table : tables) {
    for (const auto& [method_name, method] : table->entries()) {
      if (!is_public(method->descriptor)) continue;
      if (methods_.contains(method_name)) {
        log().trace("{}: skipping already present method {}", text_form(), method_name);
        continue;
      }
      std::vector<std::string> chosen;
      std::string prefix = method_name.substr(0, method_name.find('_'));
      if (method_name.find('_') != std::string::npos && backend(prefix)) {
        log().debug("Method name {} starts with {}, dispatching to backend: {}", method_name,
                    prefix, prefix);
        chosen.push_back(prefix);
      } else {
        for (size_t r = 0; r < rules_.size(); ++r) {
          if (!patterns[r]->search(method_name)) continue;
          for (const auto& target : rules_[r].second) {
            BackendPtr instance = backend(target);
            if (!instance) {
              log().debug("Ignoring backend {}: backend not available", target);
            } else if (!instance->has_method(method_name)) {
              log().info("Ignoring backend {}: method {} not found", target, method_name);
            } else {
              chosen.push_back(target);
            }
          }
          if (!chosen.empty())
            log().debug("{} matches method {}, dispatching to backends: {}", rules_[r].first,
                        method_name, join(chosen));
          break;
        }
      }
      if (chosen.empty()) continue;
      methods_.set(method->descriptor,
                   [this, chosen, descriptor = method->descriptor](CallArgs& args) {
                     Map named;
                     for (size_t i = 0; i < descriptor.params.size() && i < args.args.size(); ++i)
                       named.set(descriptor.params[i].name, args.args[i]);
                     for (const auto& [key, value] : args.keywords) named.set(key, value);
                     if (descriptor.varargs && !args.varargs.empty())
                       named.set(*descriptor.varargs, Value(args.varargs));
                     return _dispatchMethod(chosen, descriptor.name, named);
                   });
    }
  }
}

Value BackendDispatcher::_dispatchMethod(const std::vector<std::string>& backends,
                                         const std::string& method, const Map& named) {
  log().debug("Dispatching method {} to backends: {}", method, join(backends));
  Value result;
  for (const auto& name : backends)
    result = mergeDispatchResults(std::move(result), backend(name)->call(method, named));
  log().trace("Finished dispatching method {}", method);
  return result;
}

std::vector<std::string> BackendDispatcher::dispatcher_getBackendNames() const {
  std::vector<std::string> names;
  for (const auto& [name, backend] : backends_) names.push_back(name);
  return names;
}

BackendPtr BackendDispatcher::backend(const std::string& name) const {
  for (const auto& [have, instance] : backends_)
    if (have == name) return instance;
  return nullptr;
}

void BackendDispatcher::backend_setOptions(const Value& options) {
  Backend::backend_setOptions(options);
  for (auto& [name, backend] : backends_) backend->backend_setOptions(options);
}

Map BackendDispatcher::backend_getOptions() {
  Map options = Backend::backend_getOptions();
  for (auto& [name, backend] : backends_)
    for (const auto& [key, value] : backend->backend_getOptions()) options.set(key, value);
  return options;
}

void BackendDispatcher::backend_exit() {
  for (auto& [name, backend] : backends_) backend->backend_exit();
}

std::string BackendDispatcher::text_form() const {
  std::string out = "<BackendDispatcher(";
  std::vector<Value> ignored(ignore_modules_.begin(), ignore_modules_.end());
  out += "dispatchIgnoreModules='" + Value(std::move(ignored)).repr() + "'";
  if (!dispatch_file_.empty()) {
    out += ", dispatchConfigFile='" + dispatch_file_ + "'";
  } else {
    out += ", dispatchConfig='" +
           const_cast<BackendDispatcher*>(this)->call("dispatcher_getConfig").repr() + "'";
  }
  if (has_own_context())
    out += ", context='" + const_cast<BackendDispatcher*>(this)->context().text_form() + "'";
  return out + ")>";
}

}  // namespace zorv::backend
