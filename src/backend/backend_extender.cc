#include "backend/backend_extender.h"

#include <algorithm>
#include <filesystem>
#include <map>

#include "backend/access_control.h"
#include "backend/backend_dispatcher.h"
#include "foundation/errors.h"
#include "foundation/force/force.h"
#include "foundation/logging/logger.h"
#include "foundation/server_config/server_discovery.h"
#include "foundation/text/ascii.h"
#include "foundation/text/pattern.h"
#include "foundation/text/text_file.h"
#include "foundation/text/unicode.h"
#include "foundation/threads/mutex.h"

namespace zorv::backend {
namespace {

logging::Logger& log() { return logging::get_logger("zorv.general"); }

struct Registry {
  Mutex mutex;
  std::map<std::string, std::shared_ptr<const ExtensionMethods>> classes ZORV_GUARDED_BY(mutex);
  std::map<std::string, ExtensionUnit> units ZORV_GUARDED_BY(mutex);
  ExtensionFileHook hook ZORV_GUARDED_BY(mutex);
  // Extension directories and files are read once per process.
  std::map<std::string, std::vector<std::string>> dir_files ZORV_GUARDED_BY(mutex);
  std::map<std::string, std::string> file_texts ZORV_GUARDED_BY(mutex);
};

Registry& registry() {
  static Registry r;
  return r;
}

std::vector<std::string> extension_files(const std::string& directory) {
  Registry& r = registry();
  MutexLock guard(r.mutex);
  if (auto it = r.dir_files.find(directory); it != r.dir_files.end()) return it->second;
  std::error_code ec;
  if (!std::filesystem::is_directory(directory, ec))
    throw OSError("No extensions loaded: extension directory " + directory + " does not exist");
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    std::string name = entry.path().filename().string();
    if (name.size() > 5 && name.ends_with(".conf")) files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  return r.dir_files.emplace(directory, std::move(files)).first->second;
}

std::string extension_text(const std::string& path) {
  Registry& r = registry();
  MutexLock guard(r.mutex);
  if (auto it = r.file_texts.find(path); it != r.file_texts.end()) return it->second;
  log().debug("Reading extension file {}}}", path);
  return r.file_texts.emplace(path, internal::read_file(path)).first->second;
}

}  // namespace

void registerExtensionClass(const std::string& name, ExtensionMethods methods) {
  Registry& r = registry();
  MutexLock guard(r.mutex);
  r.classes[name] = std::make_shared<const ExtensionMethods>(std::move(methods));
}

std::shared_ptr<const ExtensionMethods> findExtensionClass(const std::string& name) {
  Registry& r = registry();
  MutexLock guard(r.mutex);
  auto it = r.classes.find(name);
  return it == r.classes.end() ? nullptr : it->second;
}

void registerExtensionUnit(const std::string& name, ExtensionUnit unit) {
  Registry& r = registry();
  MutexLock guard(r.mutex);
  r.units[name] = std::move(unit);
}

void setExtensionFileHook(ExtensionFileHook hook) {
  Registry& r = registry();
  MutexLock guard(r.mutex);
  r.hook = std::move(hook);
}

ExtensionMethods readExtensionUnits(const std::string& path, const std::string& text) {
  static const Pattern line_form(
      R"(^([A-Za-z0-9_.-]+)[ \t\n\r\f\x0b]*(?:=[ \t\n\r\f\x0b]*(.*))?$)");
  ExtensionMethods methods;
  int number = 0;
  for (const auto& raw : internal::split_lines(text)) {
    ++number;
    std::string line(ascii_strip(raw));
    if (line.empty() || line[0] == '#') continue;
    auto m = line_form.match(line);
    if (!m) throw ValueError("line " + std::to_string(number) + ": not an extension unit: " + line);
    std::string unit_name((*m)[1].value());
    Map params;
    if ((*m)[2] && !ascii_strip(*(*m)[2]).empty()) {
      Value value = parse_python_literal(*(*m)[2]);
      if (!value.is_map())
        throw ValueError("line " + std::to_string(number) + ": parameters of unit '" + unit_name +
                         "' have to be a dict");
      params = value.as_map();
    }
    ExtensionUnit unit;
    {
      Registry& r = registry();
      MutexLock guard(r.mutex);
      auto it = r.units.find(unit_name);
      if (it != r.units.end()) unit = it->second;
    }
    if (!unit) throw ValueError("Unknown extension unit '" + unit_name + "'");
    for (auto& method : unit(params)) methods.push_back(std::move(method));
  }
  return methods;
}

BackendExtender::BackendExtender(BackendPtr backend, const Map& options)
    : ExtendedBackend(
          [&] {
            if (!dynamic_cast<ExtendedBackend*>(backend.get()) &&
                !dynamic_cast<BackendDispatcher*>(backend.get()) &&
                !dynamic_cast<BackendAccessControl*>(backend.get()))
              throw TypeError(
                  "BackendExtender needs instance of ExtendedBackend , BackendDispatcher or "
                  "BackendAccessControl as backend, got " +
                  (backend ? backend->class_name() : std::string("NoneType")));
            return backend;
          }(),
          [&] {
            bool overwrite = true;
            for (const auto& [key, value] : options)
              if (unicode_lower(key) == "overwrite") overwrite = forceBool(value);
            return overwrite;
          }(),
          options) {
  for (const auto& [key, value] : options) {
    std::string option = unicode_lower(key);
    if (option == "extensionconfigdir") {
      extension_dir_ = value.is_null() ? "" : forceUnicode(value);
    } else if (option == "extensionclass") {
      extension_class_ = value.is_null() ? "" : forceUnicode(value);
    } else if (option == "extensionreplacemethods") {
      replace_methods_ = forceBool(value);
    }
  }
  create_extensions();
}

Value BackendExtender::_executeMethodOnExtensionClass(const std::string& method, CallArgs& args) {
  log().debug("BackendExtender {}: executing {} on extension class {}", text_form(), method,
              extension_class_);
  if (class_methods_)
    for (const auto& m : *class_methods_)
      if (m.descriptor.name == method) return m.fn(*this, args);
  throw AttributeError("Extension class '" + extension_class_ + "' has no method '" + method + "'");
}

void BackendExtender::create_extensions() {
  if (!extension_class_.empty()) {
    class_methods_ = findExtensionClass(extension_class_);
    if (!class_methods_)
      throw BackendConfigurationError("Extension class '" + extension_class_ +
                                      "' is not registered");
    std::vector<const ExtensionMethod*> sorted;
    for (const auto& m : *class_methods_) sorted.push_back(&m);
    std::sort(sorted.begin(), sorted.end(),
              [](auto* a, auto* b) { return a->descriptor.name < b->descriptor.name; });
    for (const ExtensionMethod* m : sorted) {
      if (!is_public(m->descriptor)) continue;
      log().trace("Extending {} with extension class method: {}", class_name(), m->descriptor.name);
      // Class methods carry neither marks nor documentation.
      MethodDescriptor d{m->descriptor.name, m->descriptor.params, m->descriptor.varargs,
                         m->descriptor.keywords};
      methods_.set(std::move(d), [this, name = m->descriptor.name](CallArgs& args) {
        return _executeMethodOnExtensionClass(name, args);
      });
    }
  }
  if (extension_dir_.empty()) return;
  try {
    ExtensionFileHook hook;
    {
      Registry& r = registry();
      MutexLock guard(r.mutex);
      hook = r.hook;
    }
    if (!hook) hook = readExtensionUnits;
    for (const auto& path : extension_files(extension_dir_)) {
      log().info("Reading config file '{}'", path);
      ExtensionMethods defined;
      try {
        defined = hook(path, extension_text(path));
      } catch (const std::exception& e) {
        log().error("Error reading file '{}': {}", path, e.what());
        throw RuntimeError("Error reading file '" + path + "': " + e.what());
      }
      for (auto& method : defined) {
        const std::string name = method.descriptor.name;
        if (!replace_methods_ && methods_.contains(name)) continue;
        log().trace("Extending {} with instancemethod: '{}'", class_name(), name);
        methods_.set(std::move(method.descriptor),
                     [this, fn = std::move(method.fn)](CallArgs& args) { return fn(*this, args); });
      }
    }
  } catch (const std::exception& e) {
    throw BackendConfigurationError("Failed to read extensions from '" + extension_dir_ +
                                    "': " + e.what());
  }
}

}  // namespace zorv::backend
