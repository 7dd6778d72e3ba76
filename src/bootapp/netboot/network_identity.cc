#include "bootapp/netboot/network_identity.h"

#include <fmt/format.h>

#include <string>

#include "bootapp/netboot/boot_paths.h"
#include "bootapp/netboot/config_dialog.h"
#include "bootapp/netboot/flow_constants.h"
#include "bootapp/netboot/flow_state.h"
#include "bootapp/netboot/pre_script.h"
#include "bootapp/netboot/text_fill.h"
#include "bootapp/netboot/translation.h"
#include "bootapp/ui/ui.h"
#include "foundation/force/force.h"
#include "foundation/logging/logger.h"
#include "foundation/network/network_info.h"
#include "foundation/text/text_file.h"
#include "system/network/network.h"

namespace zorv::bootapp {

namespace {

logging::Logger& logger() { return logging::get_logger(kFlowLoggerName); }

Map cmdline_of(const FlowState& state) {
  Value v = state.get("cmdline");
  return v.is_map() ? v.as_map() : Map();
}

std::string cmdline_text(const Map& cmdline, std::string_view key) {
  const Value* v = cmdline.get(key);
  return v && v->is_string() ? v->as_string() : std::string();
}

void log_lease_files(const Map& cmdline) {
  Map leases;
  std::vector<std::string> devices;
  try {
    devices = system::getEthernetDevices();
  } catch (const std::exception& e) {
    logger().warning("Failed to list ethernet devices: {}", e.what());
  }
  for (const std::string& device : devices) {
    std::string path = fmt::format("{}/dhclient.{}.leases", boot_paths().dhcp_leases_dir, device);
    if (internal::path_exists(path)) leases.set(device, Value(path));
  }
  if (leases.empty() && !cmdline.contains("nodhcp"))
    for (const std::string& device : devices)
      leases.set(device, Value(std::string(DHCLIENT_LEASES_FILE)));
  logger().info("Found leases files: {}", Value(leases).str());
}

void draw_network_texts(FlowState& state, UI& ui, const std::string& row5,
                        const std::string& device) {
  ui.drawRootText(2, 5, row5);
  ui.drawRootText(2, 6,
                  translate_fill("network device: %s %s", {device, state.text("hardwareAddress")}));
  ui.drawRootText(2, 7,
                  translate_fill("ip: %s, netmask: %s, gw: %s, ns: %s",
                                 {state.text("ipaddress"), state.text("netmask"),
                                  state.text("gateway"), state.text("nameserver")}));
  ui.drawRootText(2, 8, translate_fill("zorv config server: %s", {state.text("nextserver")}));
  ui.refresh();
}

bool wants_dialog(const FlowState& state, const Map& cmdline) {
  if (const Value* ask = cmdline.get("ask_conf"); ask && ask->str() != "0") return true;
  for (const char* name : {"ipaddress", "netmask", "hostname", "domain", "nextserver"})
    if (state.text(name).empty()) return true;
  return state.text("hostname") == "zorv-client";
}

}  // namespace

void settle_network_identity(FlowState& state) {
  Map cmdline = cmdline_of(state);
  log_lease_files(cmdline);
  NetworkInfo info = get_network_info();
  logger().debug("Network info: {}", to_string(info));

  std::string nameserver;
  for (const auto& server : info.dns_nameservers)
    if (server.family == kFamilyInet) nameserver = server.address.compressed();
  state.set("nameserver", Value(nameserver));

  std::string device;
  for (const auto& route : info.routes) {
    if (route.family != kFamilyInet || !route.is_default) continue;
    state.set("gateway", Value(route.gateway.compressed()));
    device = route.interface_name;
  }
  for (const auto& entry : info.interfaces) {
    if (entry.family != kFamilyInet) continue;
    if (device.empty() ? entry.is_loopback : entry.name != device) continue;
    device = entry.name;
    state.set("ipaddress", Value(entry.address.compressed()));
    state.set("netmask", Value(entry.netmask ? entry.netmask->compressed() : std::string()));
    break;
  }

  std::string hostname = state.text("hostname");
  if (hostname.empty()) {
    try {
      hostname = system::getHostname();
    } catch (const std::exception& e) {
      logger().warning("Failed to get hostname: {}", e.what());
    }
  }
  if (hostname == "localhost") hostname.clear();
  state.set("hostname", Value(hostname));

  if (state.text("domain").empty()) {
    std::string domain;
    try {
      domain = get_domain();
    } catch (const std::exception& e) {
      logger().warning("Failed to get domain: {}", e.what());
    }
    if (domain.empty() && !info.search_domains.empty()) {
      domain = info.search_domains.front();
      logger().info("Using first entry from search domains: {}", domain);
    }
    state.set("domain", Value(domain));
  }

  if (cmdline.contains("nodhcp")) {
    logger().notice("DHCP disabled by kernel cmdline");
  } else if (device.empty()) {
    logger().warning("No ethernet device configured by DHCP");
    for (const auto& entry : info.interfaces)
      if (!entry.is_loopback) device = entry.name;
  }
  state.set("usedNetworkDevice", Value(device));
  if (!device.empty()) {
    Value config = system::getNetworkDeviceConfig(device);
    const Value* address = config.is_map() ? config.as_map().get("hardwareAddress") : nullptr;
    state.set("hardwareAddress", address ? *address : Value());
  }

  logger().info("Current network config:");
  auto line = [&](std::string_view label, const std::string& value) {
    logger().info("   {:<16}: {}", label, value);
  };
  line("device", device);
  for (const char* name : {"hardwareAddress", "ipaddress", "netmask", "gateway", "nameserver",
                           "hostname", "domain", "nextserver"})
    line(name, state.get(name).is_null() ? "None" : state.text(name));
}

RunPath run_identity_stage(FlowState& state, UI& ui) {
  settle_network_identity(state);
  Map cmdline = cmdline_of(state);
  if (!cmdline_text(cmdline, "pre-execute").empty() || !cmdline_text(cmdline, "pre-script").empty())
    run_pre_script(state, ui);
  if (std::string script = cmdline_text(cmdline, "script"); !script.empty()) {
    state.set("DEPOT_MOUNT", Value(""));
    state.set("actionScript", Value(script));
    state.set("product", Value(Map{{"name", Value(_("Local script"))}}));
    state.set("productId", Value("script"));
    return RunPath::kLocalScript;
  }
  draw_network_texts(
      state, ui,
      translate_fill("hostname: %s, domain: %s", {state.text("hostname"), state.text("domain")}),
      state.text("usedNetworkDevice"));
  if (state.text("productId").empty()) {
    // The product id becomes a depot path and a service filter.
    std::string product = cmdline_text(cmdline, "product");
    state.set("productId", Value(product.empty() ? product : forceProductId(Value(product))));
  }
  if (wants_dialog(state, cmdline)) run_config_dialog(state, ui);

  Value netdev = system::getDefaultNetworkInterfaceName();
  std::string device = netdev.is_string() && !netdev.as_string().empty()
                           ? netdev.as_string()
                           : state.text("usedNetworkDevice");
  state.set("netdev", Value(device));
  state.set("usedNetworkDevice", system::getNetworkDeviceConfig(device));
  std::string id = client_id(state.text("hostname"), state.text("domain"));
  for (const char* name : {"clientId", "hostId", "fqdn"}) state.set(name, Value(id));
  logger().info("Using FQDN '{}'", id);
  draw_network_texts(state, ui,
                     translate_fill("hostname: %s, domain: %s, client id: %s",
                                    {state.text("hostname"), state.text("domain"), id}),
                     device);
  return RunPath::kService;
}

}  // namespace zorv::bootapp
