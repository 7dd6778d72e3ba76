#include "backend/hardware_audit_config.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unordered_map>

#include "formats/config_file.h"
#include "foundation/coding/json.h"
#include "foundation/errors.h"
#include "foundation/force/force.h"
#include "foundation/logging/logger.h"

namespace zorv::backend {

namespace {

logging::Logger& log() { return logging::get_logger("zorv.general"); }

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw OSError(fmt::format("Cannot open '{}'", path));
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string strip(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(b, e - b + 1));
}

const std::string& class_name(const Value& record) {
  return record.as_map().at("Class").as_map().at("Zorv").as_string();
}

Value* values_of(Value& record) {
  Value* values = record.as_map().get("Values");
  return values && values->is_list() ? values : nullptr;
}

std::string text_at(const Map& map, std::string_view key) {
  const Value* v = map.get(key);
  return v && !v->is_null() ? v->str() : std::string();
}

// Resolves the "Super" list of `record` into its values: inherited values
// first in the base's order (with the class's own definition in place of an
// inherited one of the same name), the class's other values after them.
// `chain` holds the classes being resolved; meeting one again is a cycle.
void inherit(Value& record, const std::vector<Value>& raw, std::vector<std::string>& chain) {
  const Value* supers = record.as_map().at("Class").as_map().get("Super");
  if (!supers || !supers->is_list()) return;
  const std::string name = class_name(record);
  for (const Value& super : supers->as_list()) {
    const std::string super_name = super.str();
    auto base_it = std::find_if(raw.begin(), raw.end(),
                                [&](const Value& r) { return class_name(r) == super_name; });
    if (base_it == raw.end()) {
      log().error("Super class '{}' of class '{}' not found", super_name, name);
      continue;
    }
    if (std::find(chain.begin(), chain.end(), super_name) != chain.end())
      throw ValueError(fmt::format("Inheritance cycle: class '{}' is its own base through '{}'",
                                   name, super_name));
    Value base = *base_it;
    chain.push_back(super_name);
    inherit(base, raw, chain);
    chain.pop_back();

    std::vector<Value> own;
    if (Value* values = values_of(record)) own = values->as_list();
    std::vector<bool> taken(own.size(), false);
    std::vector<Value> merged;
    if (Value* base_values = values_of(base))
      for (const Value& inherited : base_values->as_list()) {
        const std::string value_name = text_at(inherited.as_map(), "Zorv");
        size_t i = 0;
        while (i < own.size() && (taken[i] || text_at(own[i].as_map(), "Zorv") != value_name)) ++i;
        if (i == own.size()) {
          merged.push_back(inherited);
          continue;
        }
        Value mine = own[i];
        taken[i] = true;
        if (!mine.as_map().contains("UI") || !mine.as_map().at("UI").truthy())
          mine.as_map().set("UI", Value(text_at(inherited.as_map(), "UI")));
        merged.push_back(std::move(mine));
      }
    for (size_t i = 0; i < own.size(); ++i)
      if (!taken[i]) merged.push_back(std::move(own[i]));
    record.as_map().set("Values", Value(std::move(merged)));
  }
}

}  // namespace

Value read_hardware_audit_config(const std::string& config_file, const std::string& locales_dir,
                                 const Value& language) {
  if (config_file.size() >= 5 && config_file.compare(config_file.size() - 5, 5, ".json") == 0) {
    try {
      return coding::parse_json(read_text(config_file));
    } catch (const std::exception& e) {
      log().warning("Failed to read audit hardware configuration from file '{}': {}", config_file,
                    e.what());
      return Value::list();
    }
  }

  std::string lang = language.is_null() ? "en_US" : forceLanguageCode(language);
  std::replace(lang.begin(), lang.end(), '-', '_');
  std::string locale_file = locales_dir + "/" + lang;
  if (!std::filesystem::exists(locale_file)) {
    log().debug("No translation file found for language {}, falling back to en_US", lang);
    lang = "en_US";
    locale_file = locales_dir + "/" + lang;
  }
  std::unordered_map<std::string, std::string> translations;
  try {
    formats::ConfigFile file{Value(locale_file)};
    for (const std::string& line : file.parse()) {
      size_t eq = line.find('=');
      if (eq == std::string::npos) {
        log().trace("Failed to read translation: {}", line);
        continue;
      }
      translations[strip(std::string_view(line).substr(0, eq))] =
          strip(std::string_view(line).substr(eq + 1));
    }
  } catch (const std::exception& e) {
    log().debug("Failed to read translation file for language {}: {}", lang, e.what());
  }
  auto translation = [&](const std::string& id) -> const std::string* {
    auto it = translations.find(id);
    return it == translations.end() ? nullptr : &it->second;
  };

  std::vector<Value> result;
  try {
    Value raw_value = coding::parse_json(read_text(config_file));
    std::vector<Value>& raw = raw_value.as_list();
    for (Value& record : raw) {
      Map& cls = record.as_map().at("Class").as_map();
      const std::string name = class_name(record);
      if (text_at(cls, "Type") == "STRUCTURAL") {
        const std::string* ui = translation(name);
        if (ui && !ui->empty()) {
          cls.set("UI", Value(*ui));
        } else {
          log().debug("No translation for class '{}' found", name);
          cls.set("UI", Value(name));
        }
      }
      if (Value* values = values_of(record))
        for (Value& value : values->as_list())
          if (const std::string* ui = translation(name + "." + text_at(value.as_map(), "Zorv")))
            value.as_map().set("UI", Value(*ui));
    }
    for (const Value& record : raw) {
      if (text_at(record.as_map().at("Class").as_map(), "Type") != "STRUCTURAL") continue;
      const std::string name = class_name(record);
      log().debug("Found STRUCTURAL hardware class '{}'", name);
      try {
        Value copy = record;
        std::vector<std::string> chain{name};
        inherit(copy, raw, chain);
        Map& cls = copy.as_map().at("Class").as_map();
        cls.erase("Super");
        cls.erase("Type");
        if (Value* values = values_of(copy))
          for (Value& value : values->as_list()) {
            Map& v = value.as_map();
            if (v.contains("UI") && v.at("UI").truthy()) continue;
            log().debug(
                "No translation found for hardware audit configuration property '{}.{}' in {}",
                name, text_at(v, "Zorv"), locale_file);
            v.set("UI", Value(text_at(v, "Zorv")));
          }
        result.push_back(std::move(copy));
      } catch (const std::exception& e) {
        log().error("Error in config file '{}': {}", config_file, e.what());
      }
    }
  } catch (const std::exception& e) {
    log().warning("Failed to read audit hardware configuration from file '{}': {}", config_file,
                  e.what());
  }
  return Value(std::move(result));
}

}  // namespace zorv::backend
