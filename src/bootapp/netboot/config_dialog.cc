#include "bootapp/netboot/config_dialog.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <vector>

#include "bootapp/netboot/boot_paths.h"
#include "bootapp/netboot/flow_constants.h"
#include "bootapp/netboot/flow_state.h"
#include "bootapp/netboot/splash.h"
#include "bootapp/netboot/translation.h"
#include "bootapp/netboot/url_parts.h"
#include "bootapp/ui/ui.h"
#include "foundation/errors.h"
#include "foundation/force/force.h"
#include "foundation/logging/logger.h"
#include "system/network/network.h"
#include "system/process/execute.h"

namespace zorv::bootapp {

namespace {

logging::Logger& logger() { return logging::get_logger(kFlowLoggerName); }

constexpr std::string_view kRpcPath = "/rpc";
constexpr std::string_view kDefaultNetmask = "255.255.255.0";
constexpr int kDefaultServicePort = 4447;

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

// The dialog's fields: label and flow-state name, in dialog order.
struct Field {
  const char* label;
  const char* name;
};
constexpr Field kFields[] = {
    {N_("Clients ip address:"), "ipaddress"},
    {N_("Netmask:"), "netmask"},
    {N_("Clients hostname:"), "hostname"},
    {N_("Clients domainname:"), "domain"},
    {N_("Gateway:"), "gateway"},
    {N_("Nameserver:"), "nameserver"},
    {N_("Config-server (zorvconfd):"), "nextserver"},
};
constexpr size_t kFieldCount = sizeof kFields / sizeof kFields[0];

struct Values {
  std::string v[kFieldCount];
  std::string& ip() { return v[0]; }
  std::string& netmask() { return v[1]; }
  std::string& hostname() { return v[2]; }
  std::string& domain() { return v[3]; }
  std::string& gateway() { return v[4]; }
  std::string& nameserver() { return v[5]; }
  std::string& server() { return v[6]; }
  bool complete() const {
    for (size_t i : {0, 1, 2, 3, 6})
      if (v[i].empty()) return false;
    return true;
  }
};

std::string value_text(const Value& v) {
  if (v.is_null()) return {};
  return v.is_string() ? v.as_string() : v.str();
}

// The first failed check's message, or "" when all pass; the values are
// normalised by the checks.
std::string check(Values& values) {
  struct Check {
    std::string* value;
    std::function<std::string(const Value&)> force;
    const char* message;
    bool optional;
  };
  const Check checks[] = {
      {&values.ip(), forceIpAddress, N_("Invalid ip address {}"), false},
      {&values.netmask(), forceNetmask, N_("Invalid netmask {}"), false},
      {&values.hostname(), forceHostname, N_("invalid hostname {}"), false},
      {&values.domain(), forceDomain, N_("Invalid domain {}"), false},
      {&values.gateway(), forceIpAddress, N_("Invalid gateway address: {}"), true},
      {&values.nameserver(), forceIpAddress, N_("Invalid nameserver address: {}"), true},
  };
  for (const Check& c : checks) {
    if (c.optional && c.value->empty()) continue;
    try {
      *c.value = c.force(Value(*c.value));
    } catch (const ValueError&) {
      return fmt::format(fmt::runtime(_(c.message)), *c.value);
    }
  }
  if (!values.complete()) return _("Configuration incomplete");
  return {};
}

bool has_flag(const FlowState& state, std::string_view key) {
  Value cmdline = state.get("cmdline");
  return cmdline.is_map() && cmdline.as_map().contains(key);
}

void write_resolv_conf(const std::string& domain, const std::string& nameserver) {
  const std::string& path = boot_paths().resolv_conf;
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) OSError::raise(errno, path);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << "domain " << domain << "\nsearch " << domain << "\nnameserver " << nameserver << "\n";
  out.flush();
  if (!out) throw OSError("Failed to write " + path);
}

}  // namespace

std::string normalize_config_server(std::string address) {
  if (address.empty()) return address;
  for (size_t at; (at = address.find("http://")) != std::string::npos;) address.erase(at, 7);
  if (!starts_with(address, "https://")) address.insert(0, "https://");
  // The path decides, not the end of the text: a host named "rpc" has none.
  if (!ends_with(split_url(address).path, kRpcPath)) address += kRpcPath;
  UrlParts parts = split_url(address);
  // The port belongs right after the host, also for a longer path or an
  // IPv6 host in brackets.
  if (!parts.port) address.insert(parts.authority_end, fmt::format(":{}", kDefaultServicePort));
  return address;
}

std::string client_id(const std::string& hostname, const std::string& domain) {
  return forceHostId(Value(hostname + "." + domain));
}

void run_config_dialog(FlowState& state, UI& ui) {
  Values values;
  for (size_t i = 0; i < kFieldCount; ++i) values.v[i] = state.text(kFields[i].name);
  const Values remembered = values;
  const char* title =
      values.complete() ? N_("Edit configuration (ask_conf set)") : N_("Configuration incomplete");
  if (values.netmask().empty()) values.netmask() = kDefaultNetmask;
  for (;;) {
    logger().notice("Getting values from user");
    show_message(_("Configuration is incomplete"), Value(3));
    set_active_ui("tui");
    std::vector<Value> entries;
    for (size_t i = 0; i < kFieldCount; ++i) {
      Map entry;
      entry.set("name", Value(_(kFields[i].label)));
      entry.set("value", Value(values.v[i]));
      entries.emplace_back(std::move(entry));
    }
    std::optional<Value> answer = ui.getValues(Value(std::move(entries)), -1, -1, _(title));
    if (!answer) throw CanceledException("Canceled");
    if (answer->is_list()) {
      const auto& list = answer->as_list();
      for (size_t i = 0; i < kFieldCount && i < list.size(); ++i) {
        const Value* v = list[i].is_map() ? list[i].as_map().get("value") : nullptr;
        values.v[i] = v ? value_text(*v) : std::string();
      }
    }
    values.server() = normalize_config_server(values.server());
    std::string error = check(values);
    if (error.empty()) break;
    logger().error("{}", error);
    if (!ui.hasScreen()) throw RuntimeError(error);  // nobody to ask again
    (void)ui.showError(error);
  }
  for (size_t i = 0; i < kFieldCount; ++i) state.set(kFields[i].name, Value(values.v[i]));

  Values before = remembered;
  const std::string device = state.text("usedNetworkDevice");
  if (values.ip() != before.ip() || values.netmask() != before.netmask()) {
    if (device.empty())
      throw RuntimeError("No network device found to configure the address " + values.ip() + " on");
    system::ifconfig(device, values.ip(), values.netmask());
  }
  if (values.gateway() != before.gateway()) {
    if (!has_flag(state, "nodhcp")) {
      try {
        (void)system::execute_argv({"route", "del", "default"});
      } catch (const std::exception& e) {
        logger().warning("Failed to delete the default route: {}", e.what());
      }
    }
    if (!values.gateway().empty())
      (void)system::execute_argv({"route", "add", "default", "gw", values.gateway()});
  }
  if (values.nameserver() != before.nameserver())
    write_resolv_conf(values.domain(), values.nameserver());
}

}  // namespace zorv::bootapp
