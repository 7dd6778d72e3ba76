// Mapping the raw sources onto the configured hardware classes.
#include "system/inventory/inventory.h"

#include <algorithm>
#include <ctime>
#include <map>
#include <pugixml.hpp>

#include "foundation/errors.h"
#include "foundation/logging/logger.h"
#include "foundation/system_facts/platform.h"
#include "foundation/text/pattern.h"
#include "system/internal/text.h"
#include "system/inventory/chain.h"
#include "system/inventory/sources.h"
#include "system/mac/mac.h"
#include "system/process/execute.h"

namespace zorv::system {

using internal::trim;

namespace inventory {
namespace {

logging::Logger& logger() { return logging::get_logger("zorv.system.inventory"); }

std::pair<std::string, std::string> split_first(const std::string& s, char c) {
  const size_t p = s.find(c);
  if (p == std::string::npos) return {s, ""};
  return {s.substr(0, p), s.substr(p + 1)};
}

bool has_dot(const std::string& s) { return s.find('.') != std::string::npos; }

std::vector<std::string> split_on(const std::string& s, std::string_view sep) {
  std::vector<std::string> out;
  size_t i = 0;
  for (size_t j; (j = s.find(sep, i)) != std::string::npos; i = j + sep.size())
    out.push_back(s.substr(i, j - i));
  out.push_back(s.substr(i));
  return out;
}

std::string text(const Value* v) { return v && v->is_string() ? v->as_string() : ""; }

// The "Zorv" and "Linux" members of a class or attribute entry.
const Value* member(const Value& entry, std::string_view key) {
  return entry.is_map() ? entry.get(key) : nullptr;
}

bool searches(const std::string& regex, const char* subject) {
  return Pattern(regex, false).matches(subject ? subject : "");
}

std::vector<std::string> run_tool(const std::vector<std::string>& argv, bool c_locale,
                                  bool accept_failure) {
  ExecuteOptions o;
  o.captureStderr = false;
  o.env = get_subprocess_environment(nullptr, c_locale, true);
  if (accept_failure) o.ignoreExitCode = AcceptedExitCodes::any();
  return execute_argv(argv, o);
}

// lshw nodes of one class entry item.
class Lshw {
 public:
  Lshw(const std::string& xml, const Value& pci) : pci_(pci) {
    const pugi::xml_parse_result r =
        doc_.load_buffer(xml.data(), xml.size(), pugi::parse_default | pugi::parse_ws_pcdata);
    if (!r) throw RuntimeError(fmt::format("Failed to parse lshw output: {}", r.description()));
    for (const pugi::xpath_node& n : doc_.select_nodes("//node")) nodes_.push_back(n.node());
  }

  std::vector<pugi::xml_node> select(const std::string& alternative) {
    auto [cls, rest] = split_first(alternative, ':');
    auto [id_re, filter] = split_first(rest, ':');
    std::vector<pugi::xml_node> selected;
    for (pugi::xml_node n : nodes_) {
      if (!searches(cls, n.attribute("class").value())) continue;
      selected.push_back(n);
      if (cls == "system") break;
    }
    for (pugi::xml_node n : selected) add_pci(n);
    std::vector<pugi::xml_node> kept = selected;
    if (!id_re.empty()) {
      kept.clear();
      for (pugi::xml_node n : selected)
        if (searches(id_re, n.attribute("id").value())) kept.push_back(n);
      if (filter.empty())
        for (pugi::xml_node n : selected)
          if (searches(id_re, n.attribute("class").value())) kept.push_back(n);
    }
    if (!filter.empty()) {
      auto [attr, chain] = split_first(filter, '.');
      std::vector<pugi::xml_node> filtered;
      for (pugi::xml_node n : kept)
        if (passes(n, attr, chain)) filtered.push_back(n);
      kept = std::move(filtered);
    }
    return kept;
  }

  // The value of one attribute alternative on a device node.
  Value value(pugi::xml_node device, const std::string& alternative) {
    std::vector<pugi::xml_node> current = {device};
    std::string chain;
    for (const std::string& raw : split_on(alternative, "/")) {
      auto [part, ch] = split_first(raw, '.');
      if (has_dot(raw)) chain = ch;
      std::vector<pugi::xml_node> next;
      for (pugi::xml_node el : current) {
        for (pugi::xml_node c : el.children()) {
          if (c.type() != pugi::node_element) continue;
          if (part == c.name() || split_first(c.attribute("id").value(), ':').first == part)
            next.push_back(c);
        }
        if (next.empty()) {
          for (pugi::xml_node c : el.children())
            if (c.type() == pugi::node_element && part == c.attribute("class").value())
              next.push_back(c);
        }
      }
      if (next.empty()) {
        logger().warning("Attribute part '{}' not found", part);
        break;
      }
      current = std::move(next);
    }
    const std::string name = split_first(alternative, '.').first;
    std::string v;
    for (pugi::xml_node el : current) {
      const char* a = el.attribute(name.c_str()).value();
      const char* val = el.attribute("value").value();
      if (*a) {
        v = a;
      } else if (*val) {
        v = val;
      } else if (el.first_child()) {
        pugi::xml_node f = el.first_child();
        v = f.type() == pugi::node_element ? f.child_value() : f.value();
      }
    }
    Value result(trim(v));
    if (!chain.empty() && !result.as_string().empty()) {
      logger().debug("Eval: {}.{}", result.as_string(), chain);
      try {
        result = apply_chain(chain, result);
      } catch (const std::exception& e) {
        logger().error("Failed to excecute '{}.{}': {}", result.str(), chain, e.what());
      }
    }
    return result;
  }

 private:
  void add_pci(pugi::xml_node n) {
    pugi::xml_node businfo = n.child("businfo");
    if (!businfo) return;
    std::string bus = trim(businfo.child_value());
    if (bus.rfind("pci@", 0) != 0) return;
    bus = bus.substr(4);
    if (bus.rfind("0000:", 0) == 0) bus = bus.substr(5);
    const Value* rec = pci_.get(bus);
    if (!rec || !rec->is_map()) return;
    for (const auto& [k, v] : rec->as_map()) {
      n.append_child(k.c_str()).append_child(pugi::node_pcdata).set_value(v.str().c_str());
    }
  }

  bool passes(pugi::xml_node n, const std::string& attr, const std::string& chain) {
    const char* own = n.attribute(attr.c_str()).value();
    if (*own) return chain_truth(apply_chain(chain, Value(std::string(own))));
    for (pugi::xml_node c : n.children()) {
      if (c.type() != pugi::node_element) continue;
      if (attr == c.name()) {
        return chain_truth(apply_chain(chain, Value(trim(c.first_child().value()))));
      }
      const char* a = c.attribute(attr.c_str()).value();
      if (*a) {
        try {
          return chain_truth(apply_chain(chain, Value(std::string(a))));
        } catch (const std::exception&) {
          return false;
        }
      }
    }
    return false;
  }

  pugi::xml_document doc_;
  std::vector<pugi::xml_node> nodes_;
  const Value& pci_;
};

Value& class_list(Value& result, const std::string& cls) {
  Value& list = result[cls];
  if (!list.is_list()) list = Value::list();
  return list;
}

void map_dmidecode(Value& result, const std::string& cls, const std::string& item,
                   const Value& values, const Value& dmi, const std::vector<Value*>& lshw_maps) {
  Value& list = class_list(result, cls);
  for (const std::string& alternative : split_on(item, "|")) {
    auto [type, filter] = split_first(alternative, ':');
    std::string fattr, fchain;
    if (has_dot(filter)) std::tie(fattr, fchain) = split_first(filter, '.');
    const Value* records = dmi.get(type);
    if (!records || !records->is_list()) continue;
    for (const Value& rec : records->as_list()) {
      if (!fattr.empty()) {
        const Value* v = rec.get(fattr);
        if (v && v->truthy() && !chain_truth(apply_chain(fchain, Value(v->str())))) continue;
      }
      Value device = Value::map();
      for (const Value& attr : values.as_list()) {
        const std::string zname = text(member(attr, "Zorv"));
        const Value* linux = member(attr, "Linux");
        if (!linux || !linux->is_string()) continue;
        for (std::string alt : split_on(linux->as_string(), "||")) {
          alt = trim(alt);
          auto [key, chain] = split_first(alt, '.');
          const Value* v = rec.get(key);
          if (has_dot(alt)) {
            try {
              device[zname] = apply_chain(chain, v ? Value(v->str()) : Value(""));
            } catch (const std::exception& e) {
              logger().error("Failed to excecute '{}.{}': {}", v ? v->str() : "", chain, e.what());
              if (!device[zname].truthy()) device[zname] = Value("");
            }
          } else if (!device[zname].truthy()) {
            device[zname] = v ? *v : Value();
          }
          if (device[zname].truthy()) break;
        }
      }
      if (lshw_maps.size() == 1) {
        for (const auto& [k, v] : device.as_map())
          if (v.truthy()) (*lshw_maps[0])[k] = v;
      } else {
        list.as_list().push_back(device);
      }
    }
  }
}

void map_lsusb(Value& result, const std::string& cls, const Value& values, const Value& usb) {
  Value& list = class_list(result, cls);
  list = Value::list();
  for (const auto& [id, dev] : usb.as_map()) {
    Value device = Value::map();
    for (const Value& attr : values.as_list()) {
      const Value* linux = member(attr, "Linux");
      if (!linux || !linux->is_string()) continue;
      const std::string zname = text(member(attr, "Zorv"));
      try {
        Value cur = dev;
        bool found = true;
        for (const std::string& part : split_on(linux->as_string(), "/")) {
          auto [key, chain] = split_first(part, '.');
          if (!cur.is_map() || !cur.get(key)) {
            logger().error("Key '{}' not found", key);
            found = false;
            break;
          }
          Value next = *cur.get(key);  // a copy first: it lives inside `cur`
          cur = std::move(next);
          if (cur.is_list()) {
            std::string joined;
            for (const Value& v : cur.as_list()) joined += (joined.empty() ? "" : ", ") + v.str();
            cur = Value(joined);
          }
          if (has_dot(part)) cur = apply_chain(chain, cur);
        }
        device[zname] = found ? cur : Value("");
      } catch (const std::exception& e) {
        logger().warning("{}", e.what());
        device[zname] = Value("");
      }
    }
    list.as_list().push_back(device);
  }
}

}  // namespace

Sources gather_sources() {
  Sources s;
  s.lshw = run_tool({"lshw", "-xml"}, true, false);
  s.lspci = run_tool({"lspci", "-vn"}, false, false);
  try {
    s.lsusb = run_tool({"lsusb", "-v"}, false, false);
  } catch (const std::exception& e) {
    logger().error("{}", e.what());
  }
  s.dmidecode = run_tool({"dmidecode"}, false, false);
  return s;
}

Value map_inventory(const Value& config, const Sources& sources) {
  Value result = Value::map();
  const Value pci = parse_lspci(sources.lspci);
  logger().trace("Parsed lspci info: {}", pci.str());
  Lshw lshw(clean_lshw_xml(sources.lshw), pci);
  const Value hdaudio = read_hdaudio(sources.asound_root);
  const Value usb = parse_lsusb(sources.lsusb);
  const Value dmi = parse_dmidecode(sources.dmidecode);
  for (const Value& entry : config.as_list()) {
    const Value* cls_entry = member(entry, "Class");
    const std::string cls = text(cls_entry ? member(*cls_entry, "Zorv") : nullptr);
    const std::string spec = text(cls_entry ? member(*cls_entry, "Linux") : nullptr);
    if (cls.empty() || spec.empty()) continue;
    const Value* values_p = member(entry, "Values");
    const Value values = values_p && values_p->is_list() ? *values_p : Value::list();
    std::vector<std::string> items = split_on(spec, ";");
    std::sort(items.rbegin(), items.rend());
    std::vector<Value*> lshw_maps;
    for (const std::string& item : items) {
      logger().debug("Processing class '{}' : '{}'", cls, item);
      if (item.rfind("[lshw]", 0) == 0) {
        std::vector<pugi::xml_node> devices;
        for (const std::string& alt : split_on(item.substr(6), "|")) {
          for (pugi::xml_node n : lshw.select(alt)) devices.push_back(n);
        }
        Value& list = class_list(result, cls);
        // The attribute maps live in the class list; note their positions.
        std::vector<size_t> positions;
        for (pugi::xml_node dev : devices) {
          list.as_list().push_back(Value::map());
          positions.push_back(list.as_list().size() - 1);
          if (!values_p) break;
          Value& map = list.as_list().back();
          for (const Value& attr : values.as_list()) {
            const std::string zname = text(member(attr, "Zorv"));
            const Value* linux = member(attr, "Linux");
            if (zname.empty() || !linux || !linux->is_string()) continue;
            logger().trace("Processing attribute '{}' : '{}'", zname, linux->as_string());
            for (const std::string& alt : split_on(linux->as_string(), "||")) {
              Value v = lshw.value(dev, alt);
              map[zname] = v;
              logger().trace("Data: {}", v.str());
              if (v.truthy()) break;
            }
          }
        }
        lshw_maps.clear();
        for (size_t p : positions) lshw_maps.push_back(&list.as_list()[p]);
      } else if (item.rfind("[dmidecode]", 0) == 0) {
        map_dmidecode(result, cls, item.substr(11), values, dmi, lshw_maps);
      } else if (item.rfind("[hdaudio]", 0) == 0) {
        Value& list = class_list(result, cls);
        list = Value::list();
        for (const auto& [name, rec] : hdaudio.as_map()) {
          Value device = Value::map();
          for (const Value& attr : values.as_list()) {
            const std::string key = text(member(attr, "Linux"));
            if (const Value* v = rec.get(key)) device[text(member(attr, "Zorv"))] = *v;
          }
          list.as_list().push_back(device);
        }
      } else if (item.rfind("[lsusb]", 0) == 0) {
        map_lsusb(result, cls, values, usb);
      }
    }
  }
  // One of each group of equal maps.
  for (auto& [cls, list] : result.as_map()) {
    std::vector<Value> unique;
    for (const Value& m : list.as_list())
      if (std::find(unique.begin(), unique.end(), m) == unique.end()) unique.push_back(m);
    list = Value(std::move(unique));
  }
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  std::strftime(stamp, sizeof(stamp), "%Y-%m-%d %H:%M:%S", &tm);
  result["SCANPROPERTIES"] = Value::list({Value::map({{"scantime", Value(std::string(stamp))}})});
  logger().debug("Result of hardware inventory: {}", result.str());
  return result;
}

}  // namespace inventory

Value hardwareInventory(const Value& config, ProgressPtr) {
  if (is_macos()) return mac::hardwareInventory(config);
  if (!config.is_list() || config.as_list().empty()) {
    inventory::logger().error("hardwareInventory: no config given");
    return Value::map();
  }
  return inventory::map_inventory(config, inventory::gather_sources());
}

}  // namespace zorv::system
