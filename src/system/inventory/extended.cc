// Derived attributes of the hardware inventory (the configuration's
// formulas) and the audit that turns the inventory into model records.
#include "foundation/errors.h"
#include "foundation/force/force.h"
#include "foundation/logging/logger.h"
#include "foundation/model/class_info.h"
#include "foundation/model/hardware.h"
#include "foundation/text/ascii.h"
#include "foundation/text/pattern.h"
#include "system/hooks.h"
#include "system/inventory/chain.h"
#include "system/inventory/inventory.h"

namespace zorv::system {

namespace {

logging::Logger& logger() { return logging::get_logger("zorv.system.inventory"); }

std::string text(const Value* v) { return v && v->is_string() ? v->as_string() : ""; }

// The pairs of a literal map of quoted texts: {'CLASS': 'attr', "X": "y"}.
std::vector<std::pair<std::string, std::string>> literal_pairs(const std::string& s) {
  std::vector<std::string> texts;
  size_t i = 0;
  std::string trimmed = s;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '\'' || c == '"') {
      const size_t end = s.find(c, i + 1);
      if (end == std::string::npos) break;
      texts.push_back(s.substr(i + 1, end - i - 1));
      i = end + 1;
    } else if (c == '{' || c == '}' || c == ':' || c == ',' || ascii_isspace(c)) {
      ++i;
    } else {
      throw ValueError(fmt::format("Invalid class map '{}'", s));
    }
  }
  if (texts.size() % 2 != 0) throw ValueError(fmt::format("Invalid class map '{}'", s));
  std::vector<std::pair<std::string, std::string>> out;
  for (size_t k = 0; k < texts.size(); k += 2) out.emplace_back(texts[k], texts[k + 1]);
  return out;
}

Value derive(const std::string& formula, const Value& values) {
  const size_t p2 = formula.rfind('#');
  const size_t p1 =
      p2 == std::string::npos || p2 == 0 ? std::string::npos : formula.rfind('#', p2 - 1);
  if (p1 == std::string::npos) throw ValueError(fmt::format("Invalid formula '{}'", formula));
  std::string source;
  for (const auto& [cls, attr] : literal_pairs(formula.substr(p1 + 1, p2 - p1 - 1))) {
    const Value* list = values.get(cls);
    if (!list || !list->is_list() || list->as_list().empty()) continue;
    const Value* v = list->as_list().back().get(attr);
    if (v && !v->is_null() && !v->str().empty()) {
      source = v->str();
      break;
    }
  }
  // The placeholder (optionally quoted) and operation steps after it.
  const std::string before = formula.substr(0, p1);
  std::string tail = formula.substr(p2 + 1);
  if (!before.empty()) {
    if (before.size() != 1 || (before[0] != '\'' && before[0] != '"') || tail.empty() ||
        tail[0] != before[0])
      throw ValueError(fmt::format("Invalid formula '{}'", formula));
    tail = tail.substr(1);
  }
  const inventory::Chain chain = inventory::Chain::parse(tail);
  if (source.empty()) return Value();
  return chain.apply(Value(source));
}

}  // namespace

Value hardwareExtendedInventory(const Value& config, Value zorvValues, ProgressPtr) {
  if (!config.is_list() || config.as_list().empty()) {
    logger().error("hardwareInventory: no config given");
    return Value::map();
  }
  Value values = zorvValues.is_map() ? std::move(zorvValues) : Value::map();
  for (const Value& entry : config.as_list()) {
    if (!entry.is_map()) continue;
    const Value* cls_entry = entry.get("Class");
    const std::string cls =
        text(cls_entry && cls_entry->is_map() ? cls_entry->get("Zorv") : nullptr);
    if (cls.empty()) continue;
    logger().debug("Processing class '{}'", cls);
    const Value* attrs = entry.get("Values");
    if (!attrs || !attrs->is_list()) continue;
    for (const Value& attr : attrs->as_list()) {
      if (!attr.is_map()) continue;
      const std::string formula = text(attr.get("Python"));
      const std::string condition = text(attr.get("Condition"));
      if (formula.empty() || condition.empty()) continue;
      const size_t eq = condition.find('=');
      if (eq == std::string::npos)
        throw ValueError(fmt::format("Invalid condition '{}'", condition));
      const std::string name = condition.substr(0, eq);
      std::string regex = condition.substr(eq + 1);
      regex = regex.substr(0, regex.find('='));
      if (!name.empty() && !regex.empty()) {
        logger().info("Condition found, try to check the Condition");
        const Value* list = values.get(cls);
        std::optional<std::string> found;
        if (list && list->is_list()) {
          for (const Value& m : list->as_list()) {
            const Value* v = m.get(name);
            if (v && v->truthy()) {
              found = v->str();
              break;
            }
          }
        }
        if (!found) {
          logger().warning(
              "The Value of your condition '{}' doesn't exists, please check your "
              "zorvhwaudit.conf.",
              condition);
          continue;
        }
        if (!Pattern(regex, false).matches(*found)) continue;
      }
      const Value derived = derive(formula, values);
      Value& list = values[cls];
      if (!list.is_list() || list.as_list().empty()) list = Value::list({Value::map()});
      for (Value& m : list.as_list()) m[text(attr.get("Zorv"))] = derived;
    }
  }
  return values;
}

Value auditHardware(const Value& config, const Value& hostId, ProgressPtr progress) {
  HookRun run("auditHardware",
              {HookValue(config), HookValue(hostId), progress_hook_value(progress)});
  HookArgs& args = run.pre();
  Value records = Value::list();
  try {
    const std::string host = forceHostId(args[1].value);
    const model::ClassInfo& cls = model::get_object_type("AuditHardwareOnHost");
    const Value cfg = args[0].value.is_null() ? Value::list() : args[0].value;
    model::setHardwareConfig(cls, cfg);
    const Value inv = hardwareExtendedInventory(cfg, hardwareInventory(cfg));
    if (inv.is_map()) {
      for (const auto& [hwclass, list] : inv.as_map()) {
        if (hwclass == "SCANPROPERTIES" || !list.is_list()) continue;
        for (const Value& m : list.as_list()) {
          Map hash;
          hash.set("hardwareClass", Value(hwclass));
          for (const auto& [k, v] : m.as_map()) hash.set(k, v);
          hash.set("hostId", Value(host));
          records.as_list().emplace_back(model::from_hash(cls, std::move(hash)));
        }
      }
    }
  } catch (...) {
    run.error(std::current_exception());
    throw;
  }
  HookArgs post_args = {args[0], args[1]};
  return run.post(HookValue(records), &post_args).value;
}

}  // namespace zorv::system
