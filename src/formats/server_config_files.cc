#include "formats/server_config_files.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <grp.h>
#include <unistd.h>

#include <algorithm>

#include "foundation/errors.h"
#include "foundation/force/force.h"
#include "foundation/logging/logger.h"
#include "foundation/server_config/server_discovery.h"
#include "foundation/server_config/toml_reader.h"
#include "foundation/text/ascii.h"
#include "foundation/text/pattern.h"
#include "foundation/text/text_file.h"
#include "foundation/text/unicode.h"

namespace zorv::formats {

namespace {

logging::Logger& logger() { return logging::get_logger("zorv.general"); }

bool group_exists(const std::string& name) {
  std::vector<char> buffer(16384);
  struct group gr {
  }, *found = nullptr;
  return ::getgrnam_r(name.c_str(), &gr, buffer.data(), buffer.size(), &found) == 0 && found;
}

// A value as the TOML form of the file means it: a quoted text without its
// quotes (escapes read), true/false and numbers as such; text of the older
// key = value form, which is no TOML value, as written.
Value config_value(const std::string& text) {
  if (text.empty()) return Value(text);
  try {
    Map doc = internal::parse_toml("v = " + text);
    const Value& v = doc.at("v");
    if (v.is_string() || v.is_bool() || v.is_int()) return v;
  } catch (const Exception&) {
  }
  return Value(text);
}

std::string as_text(const Value& v) {
  if (v.is_string()) return v.as_string();
  if (v.is_bool()) return v.as_bool() ? "true" : "false";
  return v.str();
}

// "host:***" for messages: the lines hold host keys.
std::string redacted(std::string_view line) {
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return "***";
  return std::string(line.substr(0, colon + 1)) + "***";
}

}  // namespace

const std::string& ZORV_ADMIN_GROUP() {
  static const std::string name = [] {
    try {
      ZorvConfFile file;
      return file.getZorvAdminGroup();
    } catch (const std::exception&) {
      return std::string("zorvadmin");
    }
  }();
  return name;
}

const std::string& FILE_ADMIN_GROUP() {
  static const std::string name = [] {
    try {
      ZorvConfFile file;
      return file.getZorvFileAdminGroup();
    } catch (const std::exception&) {
      return std::string(group_exists("kovrant") ? "kovrant" : "zorvfileadmins");
    }
  }();
  return name;
}

const std::string& ZORVCONFD_USER() {
  static const std::string name = [] {
    try {
      return get_zorvconfd_user();
    } catch (const std::exception&) {
      return std::string("zorvconfd");
    }
  }();
  return name;
}

// ---- ZorvConfFile ----

ZorvConfFile::ZorvConfFile(const Value& filename, int64_t lockFailTimeout)
    : IniFile(filename, lockFailTimeout) {}

Map ZorvConfFile::parse(const std::vector<std::string>& given) {
  static const Pattern header(R"(^[ \t\n\r\f\x0b]*\[([^\]]+)\][ \t\n\r\f\x0b]*$)");
  set_parsed(false);
  const TextLines& lines = lines_for_parse(given);
  config_.clear();
  std::string section;
  bool in_section = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string line;
    for (char c : ascii_strip(lines[i]))
      if (c != '\r') line += c;
    if (!line.empty() && (line[0] == ';' || line[0] == '#')) continue;
    if (auto m = header.match(line)) {
      section = unicode_lower(ascii_strip(*(*m)[1]));
      in_section = true;
      // Sections this reader does not know (the TOML form's host, service,
      // depot_user, ...) are passed over.
      if (section == "groups" || section == "packages" || section == "ldap_auth") {
        if (!config_.contains(section)) config_.set(section, Value::map());
      }
      continue;
    }
    if (!in_section) {
      if (!line.empty()) {
        throw ValueError(fmt::format("Parse error in line {}: not in a section", i + 1));
      }
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = unicode_lower(ascii_strip(line.substr(0, eq)));
    Value value = config_value(std::string(ascii_strip(line.substr(eq + 1))));
    std::string text = as_text(value);
    if (section == "groups") {
      if (text.empty()) continue;
      Map& groups = config_.at("groups").as_map();
      if (key == "admingroup" || key == "fileadmingroup") {
        groups.set(key, Value(unicode_lower(text)));
      } else {
        std::vector<Value> names;
        for (const auto& part : internal::split(text, ',')) {
          names.emplace_back(unicode_lower(ascii_strip(part)));
        }
        groups.set(key, Value(std::move(names)));
      }
    } else if (section == "packages") {
      if (key == "use_pigz") {
        config_.at("packages").as_map().set(key, Value(text.empty() ? false : forceBool(value)));
      }
    } else if (section == "ldap_auth") {
      if ((key == "ldap_url" || key == "bind_user" || key == "group_filter") && !text.empty()) {
        config_.at("ldap_auth").as_map().set(key, Value(text));
      }
    }
  }
  set_parsed(true);
  return config_;
}

std::string ZorvConfFile::getZorvFileAdminGroup() {
  requiresParsing();
  const Value* groups = config_.get("groups");
  const Value* v = groups ? groups->as_map().get("fileadmingroup") : nullptr;
  return v ? v->as_string() : "kovrant";
}

std::string ZorvConfFile::getZorvAdminGroup() {
  requiresParsing();
  const Value* groups = config_.get("groups");
  const Value* v = groups ? groups->as_map().get("admingroup") : nullptr;
  return v ? v->as_string() : "zorvadmin";
}

Value ZorvConfFile::getZorvGroups(const std::string& groupType) {
  requiresParsing();
  const Value* groups = config_.get("groups");
  const Value* v = groups ? groups->as_map().get(groupType) : nullptr;
  return v ? *v : Value();
}

bool ZorvConfFile::isPigzEnabled() {
  requiresParsing();
  const Value* packages = config_.get("packages");
  const Value* v = packages ? packages->as_map().get("use_pigz") : nullptr;
  return v ? v->as_bool() : true;
}

Value ZorvConfFile::get_ldap_auth_config() {
  requiresParsing();
  const Value* ldap = config_.get("ldap_auth");
  if (!ldap) return Value();
  const Value* url = ldap->as_map().get("ldap_url");
  if (!url || !url->truthy()) return Value();
  return *ldap;
}

// ---- HostKeyFile ----

HostKeyFile::HostKeyFile(const Value& filename, int64_t lockFailTimeout)
    : ConfigFile(filename, lockFailTimeout, {";", "/", "#"}) {}

const std::map<std::string, std::string>& HostKeyFile::parse(
    const std::vector<std::string>& lines) {
  static const Pattern line_syntax(
      R"(^([^: \t\n\r\f\x0b]+):[ \t\n\r\f\x0b]*([0-9a-fA-F]{32})[ \t\n\r\f\x0b]*$)");
  set_parsed(false);
  for (const auto& line : content_lines(lines_for_parse(lines))) {
    auto m = line_syntax.match(line);
    if (!m || (*m)[1]->back() == ' ') {
      logger().error("Found bad formatted line '{}' in pckey file '{}'", redacted(line), filename_);
      continue;
    }
    std::string host_id, key;
    try {
      host_id = forceHostId(Value(std::string(*(*m)[1])));
      key = forceZorvHostKey(Value(std::string(*(*m)[2])));
    } catch (const Exception& e) {
      logger().error("Found bad formatted line '{}' in pckey file '{}': {}", redacted(line),
                     filename_, e.what());
      continue;
    }
    if (keys_.contains(host_id)) {
      logger().error("Found duplicate host '{}' in pckey file '{}'", host_id, filename_);
    }
    keys_[host_id] = key;
  }
  set_parsed(true);
  return keys_;
}

void HostKeyFile::generate() {
  std::vector<std::string> lines;
  for (const auto& [host, key] : keys_) lines.push_back(host + ":" + key);
  if (!exists()) {
    int fd = ::open(filename_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) OSError::raise(errno, filename_);
    if (fd >= 0) ::close(fd);
  }
  write_file_lines(lines);
}

std::optional<std::string> HostKeyFile::getZorvHostKey(const Value& hostId) {
  requiresParsing();
  auto it = keys_.find(forceHostId(hostId));
  if (it == keys_.end()) return std::nullopt;
  return it->second;
}

void HostKeyFile::setZorvHostKey(const Value& hostId, const Value& zorvHostKey) {
  requiresParsing();
  keys_[forceHostId(hostId)] = forceZorvHostKey(zorvHostKey);
}

void HostKeyFile::deleteZorvHostKey(const Value& hostId) {
  requiresParsing();
  keys_.erase(forceHostId(hostId));
}

// ---- BackendACLFile ----

Map AclEntry::to_map() const {
  auto list = [](const std::vector<std::string>& v) {
    return Value(std::vector<Value>(v.begin(), v.end()));
  };
  Map m;
  m.set("type", Value(type));
  m.set("allowAttributes", list(allowAttributes));
  m.set("denyAttributes", list(denyAttributes));
  m.set("ids", list(ids));
  return m;
}

BackendACLFile::BackendACLFile(const Value& filename, int64_t lockFailTimeout)
    : ConfigFile(filename, lockFailTimeout, {"#"}) {}

namespace {

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (size_t pos = text.find(from); pos != std::string::npos;
       pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
  return text;
}

void finish_parameter(AclEntry& entry, std::string name, std::vector<std::string> values,
                      const std::string& params) {
  std::string n(ascii_strip(name));
  std::vector<std::string> kept;
  for (auto& v : values) {
    std::string t(ascii_strip(v));
    if (!t.empty()) kept.push_back(std::move(t));
  }
  if (n == "attributes") {
    for (const auto& v : kept) {
      if (v[0] == '!') {
        entry.denyAttributes.emplace_back(ascii_strip(std::string_view(v).substr(1)));
      } else {
        entry.allowAttributes.push_back(v);
      }
    }
    return;
  }
  if (n.empty() && kept.empty()) return;
  if (entry.type == "all" || entry.type == "self") {
    throw ValueError(fmt::format("Unhandled acl type param '{}' for acl type '{}'", n, entry.type));
  }
  if (entry.type == "sys_group") {
    n = replace_all(replace_all(n, "{admingroup}", ZORV_ADMIN_GROUP()), "{fileadmingroup}",
                    FILE_ADMIN_GROUP());
  }
  entry.ids.push_back(n);
}

void parse_parameters(AclEntry& entry, const std::string& params) {
  auto bad = [&] { throw ValueError(fmt::format("Bad formatted acl type params '{}'", params)); };
  std::string name;
  std::vector<std::string> values;
  bool in_values = false;
  for (size_t i = 0; i < params.size(); ++i) {
    char c = params[i];
    bool last = i + 1 == params.size();
    if (c == '(') {
      if (in_values) bad();
      in_values = true;
      values.emplace_back();
    } else if (c == ')') {
      if (!in_values || ascii_strip(name).empty()) bad();
      in_values = false;
    } else if (c == ',' && !(last && !in_values)) {
      if (in_values) {
        values.emplace_back();
      } else {
        finish_parameter(entry, std::exchange(name, {}), std::exchange(values, {}), params);
      }
    } else if (in_values) {
      values.back() += c;
    } else {
      name += c;
    }
  }
  if (in_values) bad();
  finish_parameter(entry, name, values, params);
}

}  // namespace

std::vector<AclRule> BackendACLFile::parse(const std::vector<std::string>& lines) {
  set_parsed(false);
  std::vector<AclRule> rules;
  for (const auto& line : content_lines(lines_for_parse(lines))) {
    size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0 || ascii_strip(line.substr(colon + 1)).empty()) {
      throw ValueError(
          fmt::format("Found bad formatted line '{}' in acl file '{}'", line, filename_));
    }
    AclRule rule{std::string(ascii_strip(line.substr(0, colon))), {}};
    for (const auto& raw : internal::split(line.substr(colon + 1), ';')) {
      std::string text(ascii_strip(raw));
      AclEntry entry;
      std::string params;
      bool has_params = false;
      size_t paren = text.find('(');
      if (paren != std::string::npos) {
        entry.type = std::string(ascii_strip(text.substr(0, paren)));
        params = text.substr(paren + 1);
        if (params.empty() || params.back() != ')') {
          throw ValueError(fmt::format("Bad formatted acl entry '{}': trailing ')' missing", text));
        }
        params.pop_back();
        has_params = true;
      } else {
        entry.type = text;
      }
      static const std::vector<std::string> kTypes = {
          "all", "self", "zorv_depotserver", "zorv_client", "sys_group", "sys_user"};
      if (std::find(kTypes.begin(), kTypes.end(), entry.type) == kTypes.end()) {
        throw ValueError(fmt::format("Unhandled acl type: '{}'", entry.type));
      }
      if ((entry.type == "sys_group" || entry.type == "sys_user") &&
          (!has_params || ascii_strip(params).empty())) {
        throw ValueError(fmt::format("Bad formatted acl type '{}': no params given", entry.type));
      }
      if (has_params) parse_parameters(entry, params);
      rule.second.push_back(std::move(entry));
    }
    rules.push_back(std::move(rule));
  }
  set_parsed(true);
  return rules;
}

// ---- BackendDispatchConfigFile ----

BackendDispatchConfigFile::BackendDispatchConfigFile(const Value& filename, int64_t lockFailTimeout)
    : ConfigFile(filename, lockFailTimeout) {}

std::vector<DispatchRule> BackendDispatchConfigFile::parse(const std::vector<std::string>& lines) {
  set_parsed(false);
  used_.clear();
  std::vector<DispatchRule> rules;
  for (const auto& line : content_lines(lines_for_parse(lines))) {
    size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0 || ascii_strip(line.substr(colon + 1)).empty()) {
      logger().error("Found bad formatted line '{}' in dispatch config file '{}'", line, filename_);
      continue;
    }
    std::string pattern(ascii_strip(line.substr(0, colon)));
    std::string_view backends = ascii_strip(std::string_view(line).substr(colon + 1));
    while (!backends.empty() && backends.front() == ',') backends.remove_prefix(1);
    while (!backends.empty() && backends.back() == ',') backends.remove_suffix(1);
    std::vector<std::string> names;
    for (const auto& part : internal::split(backends, ',')) {
      std::string n(ascii_strip(part));
      if (n.empty()) continue;
      used_.insert(n);
      names.push_back(std::move(n));
    }
    rules.emplace_back(std::move(pattern), std::move(names));
  }
  for (auto& [pattern, names] : rules) {
    if (pattern.rfind("backend_", 0) != 0) continue;
    for (const auto& backend : used_) {
      if (std::find(names.begin(), names.end(), backend) != names.end()) continue;
      logger().warning("Adding missing backend '{}' in dispatch entry '{}'", backend, pattern);
      names.insert(names.begin(), backend);
    }
  }
  set_parsed(true);
  return rules;
}

std::set<std::string> BackendDispatchConfigFile::getUsedBackends(
    const std::vector<std::string>& lines) {
  (void)parse(lines);
  return used_;
}

}  // namespace zorv::formats
