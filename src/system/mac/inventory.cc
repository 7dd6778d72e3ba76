// The macOS hardware inventory: the three tools' trees mapped onto the
// classes and attributes of the hardware-audit configuration.
#include <ctime>

#include "foundation/errors.h"
#include "foundation/logging/logger.h"
#include "foundation/text/ascii.h"
#include "system/inventory/chain.h"
#include "system/mac/mac.h"
#include "system/process/execute.h"

namespace zorv::system::mac {

namespace {

logging::Logger& logger() { return logging::get_logger("zorv.general"); }

constexpr const char* kProfilerTypes[] = {
    "SPParallelATADataType",  "SPAudioDataType",        "SPBluetoothDataType",
    "SPCameraDataType",       "SPCardReaderDataType",   "SPEthernetDataType",
    "SPDiscBurningDataType",  "SPFibreChannelDataType", "SPFireWireDataType",
    "SPDisplaysDataType",     "SPHardwareDataType",     "SPHardwareRAIDDataType",
    "SPMemoryDataType",       "SPNVMeDataType",         "SPNetworkDataType",
    "SPParallelSCSIDataType", "SPPowerDataType",        "SPSASDataType",
    "SPSerialATADataType",    "SPStorageDataType",      "SPThunderboltDataType",
    "SPUSBDataType",          "SPSoftwareDataType"};

// Output lines of a tool; its exit status is not examined.
std::vector<std::string> tool_lines(std::vector<std::string> argv) {
  ExecuteOptions options;
  options.ignoreExitCode = AcceptedExitCodes::any();
  options.captureStderr = false;
  options.log_output = false;
  auto lines = execute_argv(argv, options);
  // Lines as a stream gives them: no empty one after the final line feed.
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

std::string text_of(const Value& v) {
  if (v.is_null()) return "";
  if (v.kind() == Value::Kind::String) return v.as_string();
  return v.str();
}

// Splits "path.operation" at the first "." that starts a call of a named
// operation ("name(" ...); a path may hold dots itself (sysctl names).
std::pair<std::string, std::string> split_operation(const std::string& spec) {
  for (size_t dot = spec.find('.'); dot != std::string::npos; dot = spec.find('.', dot + 1)) {
    size_t end = dot + 1;
    while (end < spec.size() && (ascii_isalnum(spec[end]) || spec[end] == '_')) ++end;
    if (end > dot + 1 && end < spec.size() && spec[end] == '(') {
      return {spec.substr(0, dot), spec.substr(dot + 1)};
    }
  }
  return {spec, ""};
}

// The device's value for one value spec: alternatives in order, the first
// non-empty one, else the last one's.
Value device_value(const std::string& class_name, const Value& device, const std::string& spec) {
  Value value;
  size_t start = 0;
  while (true) {
    size_t end = spec.find("||", start);
    std::string alternative = spec.substr(start, end == std::string::npos ? end : end - start);
    auto [path, operation] = split_operation(alternative);
    value = get_tree_value(device, path);
    if (!operation.empty()) {
      try {
        value = inventory::apply_chain(operation, Value(text_of(value)));
      } catch (const std::exception& e) {
        logger().warning("Class {}: Failed to excecute '{}.{}': {}", class_name, text_of(value),
                         operation, e.what());
        value = Value(std::string());
      }
    }
    if (!text_of(value).empty()) return value;
    if (end == std::string::npos) return value;
    start = end + 2;
  }
}

const Value* entry(const Value& map, const char* key) {
  return map.is_map() ? map.as_map().get(key) : nullptr;
}

}  // namespace

Sources gather_sources() {
  Sources s;
  std::vector<std::string> profiler{"system_profiler"};
  for (const char* type : kProfilerTypes) profiler.emplace_back(type);
  s.profiler = tool_lines(profiler);
  s.sysctl = tool_lines({"sysctl", "-a"});
  s.ioreg = tool_lines({"ioreg", "-l"});
  return s;
}

Value map_inventory(const Value& config, const Sources& sources) {
  Value trees = Value::map({{"profiler", parse_profiler_output(sources.profiler)},
                            {"sysctl", parse_sysctl_output(sources.sysctl)},
                            {"ioreg", parse_ioreg_output(sources.ioreg)}});
  for (const auto& [tool, tree] : trees.as_map()) logger().debug("{} tree: {}", tool, tree.repr());
  Value result = Value::map();
  for (const Value& hw : config.as_list()) {
    const Value* cls = entry(hw, "Class");
    const Value* zorv_name = cls ? entry(*cls, "Zorv") : nullptr;
    const Value* osx = cls ? entry(*cls, "OSX") : nullptr;
    if (!zorv_name || !osx || zorv_name->is_null() || osx->is_null()) continue;
    std::string class_name = text_of(*zorv_name), class_spec = text_of(*osx);
    logger().info("Processing class '{}' : '{}'", class_name, class_spec);
    Value& devices = result.as_map()[class_name];
    devices = Value::list({});
    size_t close = class_spec.find(']');
    if (close == std::string::npos) {
      throw ValueError("Bad class spec '" + class_spec + "' of class " + class_name + ": no ']'");
    }
    std::string tool =
        class_spec.substr(class_spec.find('[') + 1, close - class_spec.find('[') - 1);
    std::string paths = class_spec.substr(close + 1);
    size_t start = 0;
    while (start <= paths.size()) {
      size_t bar = std::min(paths.find('|', start), paths.size());
      std::string path = paths.substr(start, bar - start);
      start = bar + 1;
      std::string filter;
      if (auto colon = path.find(':'); colon != std::string::npos) {
        filter = path.substr(colon + 1);
        path = path.substr(0, colon);
      }
      const Value* tree = trees.as_map().get(tool);
      if (!tree) throw ValueError("Unknown tool '" + tool + "' in class spec of " + class_name);
      Value data;
      if (tool == "sysctl") {
        // sysctl names use dots; the device is the subtree at the name (a
        // single value becomes a device holding it under its last part).
        std::string tree_path;
        for (char c : path) tree_path += c == '.' ? std::string("//") : std::string(1, c);
        Value sub = get_tree_value(*tree, tree_path);
        if (!sub.is_null() && !sub.is_map()) {
          sub = Value::map({{path.substr(path.rfind('.') + 1), sub}});
        }
        if (!sub.is_null()) data = Value::map({{path, sub}});
      } else {
        data = get_tree_value(*tree, path);
      }
      if (!data.is_map()) continue;
      for (const auto& [name, device] : data.as_map()) {
        if (!device.is_map()) continue;
        logger().debug("found device {} for singleclass {}", name, class_name);
        if (!filter.empty()) {
          size_t dot = filter.find('.');
          std::string attribute = filter.substr(0, dot);
          const Value* have = device.as_map().get(attribute);
          if (dot != std::string::npos && have && !text_of(*have).empty()) {
            // A failing filter operation fails the inventory.
            if (!inventory::chain_truth(
                    inventory::apply_chain(filter.substr(dot + 1), Value(text_of(*have))))) {
              continue;
            }
          }
        }
        Value record = Value::map();
        const Value* values = entry(hw, "Values");
        if (values && values->is_list()) {
          for (const Value& v : values->as_list()) {
            const Value* attr = entry(v, "Zorv");
            const Value* spec = entry(v, "OSX");
            if (!attr || !spec || spec->is_null() || text_of(*spec).empty()) continue;
            record.as_map().set(text_of(*attr), device_value(class_name, device, text_of(*spec)));
          }
        }
        record.as_map().set("state", Value(std::string("1")));
        record.as_map().set("type", Value(std::string("AuditHardwareOnHost")));
        devices.as_list().push_back(std::move(record));
      }
    }
  }
  char stamp[32];
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
  result.as_map().set("SCANPROPERTIES",
                      Value::list({Value::map({{"scantime", Value(std::string(stamp))}})}));
  logger().debug("Result of hardware inventory: {}", result.repr());
  return result;
}

Value hardwareInventory(const Value& config) {
  if (!config.is_list() || config.as_list().empty()) {
    logger().error("hardwareInventory: no config given");
    return Value::map();
  }
  return map_inventory(config, gather_sources());
}

std::vector<std::string> getActiveSessionIds() { return {"1"}; }

}  // namespace zorv::system::mac
