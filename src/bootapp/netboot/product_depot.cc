#include "bootapp/netboot/product_depot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "bootapp/netboot/boot_tls.h"
#include "bootapp/netboot/boot_ui_hook.h"
#include "bootapp/netboot/firmware.h"
#include "bootapp/netboot/flow_constants.h"
#include "bootapp/netboot/flow_state.h"
#include "bootapp/netboot/netboot_session.h"
#include "bootapp/netboot/service_answer.h"
#include "bootapp/netboot/splash.h"
#include "bootapp/netboot/text_fill.h"
#include "bootapp/netboot/translation.h"
#include "bootapp/ui/ui.h"
#include "depot/repository.h"
#include "foundation/errors.h"
#include "foundation/force/force.h"
#include "foundation/legacy/blowfish.h"
#include "foundation/logging/logger.h"
#include "foundation/logging/secret_filter.h"
#include "foundation/model/class_info.h"
#include "foundation/model/model_object.h"
#include "foundation/text/ascii.h"
#include "foundation/text/text_file.h"
#include "service/client/service_client.h"
#include "system/mount/rclone_obscure.h"
#include "system/process/execute.h"

namespace zorv::bootapp {

namespace {

logging::Logger& logger() { return logging::get_logger(kFlowLoggerName); }

std::string text_of(const Value* v) { return v && !v->is_null() ? v->str() : std::string(); }

Map map_of(const Value& object) {
  if (object.is_object()) return object.as_object()->to_hash();
  return object.is_map() ? object.as_map() : Map();
}

std::string joined(const Value& values) {
  if (!values.is_list()) return values.is_null() ? std::string() : values.str();
  std::string out;
  for (const Value& v : values.as_list()) {
    if (!out.empty()) out += ",";
    out += v.str();
  }
  return out;
}

bool holds_secret_substring(std::string_view id) {
  std::string lower = ascii_lower(id);
  return std::any_of(SECRET_SUBSTRINGS.begin(), SECRET_SUBSTRINGS.end(),
                     [&](std::string_view s) { return lower.find(s) != std::string::npos; });
}

// Every text inside a secret-named value, whatever its shape: the service
// means a list of values, but a bare text, a map or an object the client
// made of a map reaches the log, the parameter files and the uploaded log
// just the same. Numbers count by their text form; flags and null are no
// secrets. Answers are nested at most kMaxValueDepth deep.
void register_secret_values(const Value& value) {
  if (value.is_list()) {
    for (const Value& v : value.as_list()) register_secret_values(v);
  } else if (value.is_map()) {
    for (const auto& [key, v] : value.as_map()) {
      logging::secret_filter().add_secrets({std::string_view(key)});
      register_secret_values(v);
    }
  } else if (value.is_object()) {
    // Attribute names are the class's, no secrets.
    for (const auto& [name, v] : value.as_object()->to_hash()) register_secret_values(v);
  } else if (value.is_string()) {
    logging::secret_filter().add_secrets({std::string_view(value.as_string())});
  } else if (value.is_bytes()) {
    logging::secret_filter().add_secrets({std::string_view(value.as_bytes())});
  } else if (!value.is_null() && !value.is_bool()) {
    logging::secret_filter().add_secrets({std::string_view(value.str())});
  }
}

// The first value of a config, or null.
Value first_config_value(const FlowState& state, std::string_view id) {
  Value values = state_entry(state, "configStates", id);
  if (!values.is_list() || values.as_list().empty()) return Value();
  return values.as_list()[0];
}

bool has_control_character(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

std::string escape_line_breaks(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\r')
      out += "\\r";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

bool starts_with_any_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && ascii_lower(text.substr(0, prefix.size())) == prefix;
}

// ---- product choice ----

constexpr std::string_view kDepotIdents = "productOnDepot_getIdents";
constexpr std::string_view kProducts = "product_getObjects";

// A product record as the flow reads it: id and versions are texts, and so
// are name, type and setup script when given; the licence flag is a flag.
Map product_record(const Value& product) {
  for (const char* name : {"id", "productVersion", "packageVersion"})
    (void)required_text(product, name, kProducts);
  for (const char* name : {"name", "type", "setupScript"})
    (void)optional_text(product, name, kProducts);
  Value license = record_field(product, "licenseRequired", kProducts);
  if (!license.is_null() && !license.is_bool())
    invalid_answer(kProducts, "'licenseRequired' is " + license.type_name() + ", expected bool");
  return map_of(product);
}

std::vector<std::string> installable_products(FlowState& state, service::ServiceClient& backend,
                                              Map& products) {
  std::vector<std::string> kept;
  try {
    Value idents = call_service(backend, std::string(kDepotIdents),
                                Map{{"productType", "NetbootProduct"},
                                    {"depotId", state.get("depotId")},
                                    {"returnType", "dict"}});
    Value all = call_service(backend, std::string(kProducts),
                             Map{{"id", Value::list()}, {"type", "NetbootProduct"}});
    const std::vector<Value>& on_depot = answer_list(idents, kDepotIdents);
    for (const Value& product : answer_list(all, kProducts)) {
      const Map record = product_record(product);
      const std::string id = record.at("id").as_string();
      for (const Value& ident : on_depot) {
        if (required_text(ident, "productId", kDepotIdents) != id) continue;
        if (required_text(ident, "productVersion", kDepotIdents) ==
                record.at("productVersion").as_string() &&
            required_text(ident, "packageVersion", kDepotIdents) ==
                record.at("packageVersion").as_string()) {
          kept.push_back(id);
          products.set(id, Value(record));
        }
        break;
      }
    }
  } catch (const std::exception& e) {
    logger().error("{}", e.what());
  }
  std::sort(kept.begin(), kept.end());
  return kept;
}

void choose_product(FlowState& state, UI& ui, service::ServiceClient& backend, Map& chosen) {
  const std::string clientId = state.text("clientId");
  Map products;
  std::vector<std::string> kept = installable_products(state, backend, products);
  if (kept.empty())
    throw RuntimeError(fill_named(_("No netboot product installable for client '{clientId}'"),
                                  "clientId", clientId));
  std::string selected = state.text("productId");
  if (selected.empty()) {
    logger().info("Fetching product actions...");
    Value actions = call_service(backend, "productOnClient_getIdents",
                                 Map{{"productType", "NetbootProduct"},
                                     {"clientId", clientId},
                                     {"actionRequest", Value::list({"setup", "uninstall", "update",
                                                                    "always", "once", "custom"})},
                                     {"returnType", "dict"}});
    for (const Value& action : answer_list(actions, "productOnClient_getIdents")) {
      std::string id = required_text(action, "productId", "productOnClient_getIdents");
      if (std::find(kept.begin(), kept.end(), id) != kept.end()) {
        selected = id;
        break;
      }
    }
  }
  set_active_ui("tui");
  std::vector<Value> rows;
  for (const std::string& id : kept)
    rows.push_back(Value::map({{"name", id}, {"selected", id == selected}}));
  auto choice = ui.getSelection(Value(std::move(rows)), true, -1, -1,
                                _("Please select netboot-product to install"));
  if (!choice || choice->empty()) {
    logger().error("No product set to setup on local installed zorv-linux-bootimage. Rebooting");
    throw CanceledException("Canceled");
  }
  state.set("productId", Value((*choice)[0]));
  chosen = products.get((*choice)[0]) ? products.get((*choice)[0])->as_map() : Map();
}

void settle_product(FlowState& state, UI& ui, service::ServiceClient& backend) {
  Map product;
  bool ask =
      state.text("productId").empty() || state_entry(state, "cmdline", "ask_conf").str() == "1";
  if (ask) choose_product(state, ui, backend, product);
  const std::string productId = state.text("productId");
  logger().notice("Product-id is '{}'", productId);
  if (!ask) {
    auto not_found = [&] {
      std::string text = fill_named(_("Product '{productId}' not found on depot '{depotId}'"),
                                    "productId", productId);
      return RuntimeError(fill_named(text, "depotId", state.text("depotId")));
    };
    Value idents = call_service(backend, std::string(kDepotIdents),
                                Map{{"productType", "NetbootProduct"},
                                    {"depotId", state.get("depotId")},
                                    {"productId", productId},
                                    {"returnType", "dict"}});
    const std::vector<Value>& on_depot = answer_list(idents, kDepotIdents);
    if (on_depot.empty()) throw not_found();
    Value found = call_service(
        backend, std::string(kProducts),
        Map{{"id", productId},
            {"productVersion", required_text(on_depot[0], "productVersion", kDepotIdents)},
            {"packageVersion", required_text(on_depot[0], "packageVersion", kDepotIdents)}});
    const std::vector<Value>& records = answer_list(found, kProducts);
    if (records.empty()) throw not_found();
    product = product_record(records[0]);
  }
  state.set("product", Value(product));
  const model::ClassInfo& cls = model::get_object_type("ProductOnClient");
  Map hash{
      {"productId", productId},
      {"productVersion", product.get("productVersion") ? *product.get("productVersion") : Value()},
      {"packageVersion", product.get("packageVersion") ? *product.get("packageVersion") : Value()},
      {"productType", product.get("type") ? *product.get("type") : Value("NetbootProduct")},
      {"clientId", state.text("clientId")}};
  state.set("productOnClient", Value(model::from_hash(cls, std::move(hash))));
  ui.drawRootText(5, 10, translate_fill("[ Product: %s ]", {text_of(product.get("name"))}));
}

// ---- property and config values, licence key ----

void read_values(FlowState& state, UI& ui, service::ServiceClient& backend) {
  const std::string clientId = state.text("clientId");
  const std::string productId = state.text("productId");
  logger().notice("Fetching product properties...");
  Value properties = call_service(backend, "productPropertyState_getValues",
                                  Map{{"product_ids", Value::list({productId})},
                                      {"object_ids", Value::list({clientId})},
                                      {"with_defaults", true}});
  constexpr std::string_view kPropertyValues = "productPropertyState_getValues";
  Map values, joined_values;
  const Value* of_client = answer_map(properties, kPropertyValues).get(clientId);
  const Value* of_product =
      of_client ? answer_map(*of_client, kPropertyValues, "the entry of the client").get(productId)
                : nullptr;
  if (of_product)
    for (const auto& [id, list] :
         answer_map(*of_product, kPropertyValues, "the entry of the product")) {
      // The property "productkey" is the licence key.
      if (holds_secret_substring(id) || ascii_lower(id) == "productkey")
        register_secret_values(list);
      logger().info("Found product property: {}={}", id, list.repr());
      values.set(id, list);
      joined_values.set(id, Value(joined(list)));
    }
  state.set("productPropertyValues", Value(values));
  state.set("productProperties", Value(joined_values));

  logger().notice("Fetching config states...");
  Value configs =
      call_service(backend, "configState_getValues",
                   Map{{"object_ids", Value::list({clientId})}, {"with_defaults", true}});
  constexpr std::string_view kConfigValues = "configState_getValues";
  Map config_values, general;
  if (const Value* configs_of_client = answer_map(configs, kConfigValues).get(clientId))
    for (const auto& [id, list] :
         answer_map(*configs_of_client, kConfigValues, "the entry of the client")) {
      // Values of secret-named configs reach the parameter files and the log.
      if (holds_secret_substring(id)) register_secret_values(list);
      logger().info("Found config state: {}={}", id, list.repr());
      config_values.set(id, list);
      general.set(id, Value(joined(list)));
    }
  state.set("configStates", Value(config_values));
  state.set("generalConfig", Value(general));

  Value product = state.get("product");
  const Value* required = field(product, "licenseRequired");
  if (required && required->truthy()) {
    logger().notice("Requesting product license...");
    std::string key;
    Value use = first_config_value(state, "license-management.use");
    if (!use.is_null() && forceBool(use)) {
      logger().notice("Using license management to get licensekey");
      Value license = call_service(backend, "licenseOnClient_getOrCreateObject",
                                   Map{{"clientId", clientId}, {"productId", productId}});
      key = optional_text(license, "licenseKey", "licenseOnClient_getOrCreateObject").value_or("");
    } else {
      logger().notice("Using product property to get licensekey");
      const Value* list = values.get("productkey");
      if (list && list->is_list() && !list->as_list().empty()) key = list->as_list()[0].str();
    }
    register_secret(key, nullptr);
    state.set("softwareLicenseKey", Value(key));
    logger().info("Product license key: {}", key);
  }
}

// ---- depot URL and share password ----

void settle_depot_url(FlowState& state, UI& ui, service::ServiceClient& backend) {
  const std::string depotId = state.text("depotId");
  Value depots =
      call_service(backend, "host_getObjects", Map{{"type", "ZorvDepotserver"}, {"id", depotId}});
  if (answer_list(depots, "host_getObjects").empty())
    throw RuntimeError(
        fill_named(_("Failed to get info for depot '{depotId}'"), "depotId", depotId));
  const Value& depot = depots.as_list()[0];
  Value protocol = state_entry(state, "configStates", "clientconfig.depot.protocol.netboot");
  if (!protocol.is_list() || protocol.as_list().empty()) {
    logger().warning(
        "clientconfig.depot.protocol.netboot is not available, falling back to "
        "clientconfig.depot.protocol");
    protocol = state_entry(state, "configStates", "clientconfig.depot.protocol");
    if (protocol.is_null()) protocol = Value::list();
  }
  state.set("protocol", protocol);
  bool webdav =
      protocol.is_list() && !protocol.as_list().empty() && protocol.as_list()[0].str() == "webdav";
  std::optional<std::string> url_text =
      optional_text(depot, webdav ? "depotWebdavUrl" : "depotRemoteUrl", "host_getObjects");
  Value url = url_text ? Value(*url_text) : Value();
  state.set("depotUrl", url);
  state.set("isWebdav", Value(webdav));
  logger().notice("depotUrl is now: {}", text_of(&url));

  if (!webdav && state.get("kovrantPassword").is_null()) {
    logger().notice("Fetching kovrant password...");
    Value user_config = first_config_value(state, "clientconfig.depot.user");
    std::string share_user =
        user_config.is_null() ? state.text("hostname") + "\\kovrant" : user_config.str();
    size_t slash = share_user.find('\\');
    std::string username = share_user;
    if (slash != std::string::npos) {
      username = share_user.substr(slash + 1);
      username = username.substr(0, username.find('\\'));
    }
    Value credentials =
        call_service(backend, "user_getCredentials",
                     Map{{"username", username}, {"hostId", state.text("clientId")}});
    std::string encrypted = required_text(credentials, "password", "user_getCredentials");
    state.set("encryptedPassword", Value(encrypted));
    logger().info("Decrypting password...");
    std::string clear = legacy::blowfishDecrypt(state.text("pckey"), encrypted);
    register_secret(clear, &ui);
    state.set("kovrantPassword", Value(clear));
  }
  auto config_text = [&state](std::string_view id) {
    Value v = first_config_value(state, id);
    return Value(v.is_null() ? std::string() : v.str());
  };
  Map network{{"nextBootServiceURL", config_text("clientconfig.configserver.url")},
              {"depotUrl", url},
              {"depotId", state.get("depotId")},
              {"depotDrive", config_text("clientconfig.depot.drive")},
              {"winDomain", config_text("clientconfig.windows.domain")}};
  state.set("networkConfig", Value(network));
}

// ---- files ----

// Written anew, readable by the owner only whatever was there: the old file
// is removed first, so its mode is not kept.
void write_private_file(const std::string& path, const std::string& content) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) OSError::raise(errno, path);
  internal::replace_file(path, content, 0600);
}

// ---- depot ----

// A "webdav://" depot is reached over plain http, where the repository and
// rclone send the client id and host key with basic authentication in the
// clear. Deployments rely on such depots, so they keep working, but the
// owner is told at error level, in the log and in the message window; the
// depot is opened once per run, so the warning comes once.
void warn_plain_http_depot(UI& ui, const std::string& url) {
  const std::string text = translate_fill(
      "The host key travels unencrypted to the depot %s over plain http: use a webdavs:// URL",
      {url});
  logger().error("{}", text);
  try {
    ui.getMessageBox()->addText(text + "\n");
  } catch (const std::exception& e) {
    logger().error("Showing the warning in the message box failed: {}", e.what());
  }
}

void mount_webdav(FlowState& state, const std::string& url) {
  system::execute_argv({"mkdir", "-p", std::string(DEPOT_MOUNT)});
  system::execute_argv({"mkdir", "-p", "/root/.config/rclone"});
  // The host key is the remote's password, obscured (rclone's form) in the
  // owner-only configuration, so the mount and every rclone call of a setup
  // script reach the depot; it is never on a command line or in a log line.
  std::string obscured = system::rclone_obscure(state.text("pckey"));
  logging::secret_filter().add_secrets({std::string_view(obscured)});
  write_private_file("/root/.config/rclone/rclone.conf",
                     rclone_config(url, state.text("clientId"), obscured));
  system::execute_argv(rclone_mount_argv(std::string(DEPOT_MOUNT), boot_tls()));
}

void open_depot(FlowState& state, UI& ui, NetbootSession& session) {
  std::string url = state.text("depotUrl");
  ui.drawRootText(5, 11, translate_fill("[ Opening depotserver repository '%s' ]", {url}));
  logger().notice("Connecting to depot {}", Value(url).repr());
  if (starts_with_any_case(url, "smb://") || starts_with_any_case(url, "cifs://")) {
    Value user_config = first_config_value(state, "clientconfig.depot.user");
    std::string rest = url.substr(url.find("://") + 3);
    std::vector<std::string> parts = internal::split(rest, '/');
    std::string host = parts.empty() ? std::string() : parts[0];
    std::string share_user =
        user_config.is_null() ? host.substr(0, host.find('.')) + "\\kovrant" : user_config.str();
    Value options = Value::map(
        {{"username", share_user},
         {"password", state.get("kovrantPassword")},
         {"mountpoint", std::string(DEPOT_MOUNT)},
         {"mountoptions",
          Value::map({{"iocharset", "utf8"}, {"vers", "3"}, {"noserverino", Value()}})}});
    session.depot = depot::getRepository(Value(url), depot::RepositoryOptions(options));
    std::ifstream mounts("/proc/mounts");
    for (std::string line; std::getline(mounts, line);) {
      std::vector<std::string> fields = internal::split_whitespace(line);
      if (fields.size() >= 4 && fields[1] == DEPOT_MOUNT)
        logger().info("Depot mounted with CIFS options: {}", fields[3]);
    }
    state.set("depotUrl",
              Value("smb://" + host + "/" + (parts.size() > 1 ? parts[1] : std::string())));
  } else if (url.rfind("webdav", 0) == 0) {
    if (has_control_character(url) || has_control_character(state.text("clientId")))
      throw RuntimeError(fill_named(_("Unhandled depot url '{depotUrl}'"), "depotUrl", url));
    if (url.rfind("webdav://", 0) == 0) warn_plain_http_depot(ui, url);
    Map options{{"username", state.text("clientId")}, {"password", state.text("pckey")}};
    apply_boot_tls(options, boot_tls());
    session.depot = depot::getRepository(Value(url), depot::RepositoryOptions(Value(options)));
    mount_webdav(state, url);
  } else {
    throw RuntimeError(fill_named(_("Unhandled depot url '{depotUrl}'"), "depotUrl", url));
  }
  if (session.uihook) session.depot->addHook(session.uihook);
  bool uefi = isUEFI();
  state.set("inUefi", Value(uefi));
  if (uefi) state.set("inSecureboot", Value(isSecureboot()));
}

}  // namespace

std::vector<std::string> getConfigValues(const FlowState& state) {
  std::vector<std::string> lines;
  auto add = [&lines](std::string_view key, const Value& value) {
    lines.push_back(std::string(key) + "=" +
                    escape_line_breaks(value.is_string() ? value.as_string() : value.str()));
  };
  add("ipaddress", state.get("ipaddress"));
  add("netmask", state.get("netmask"));
  add("defaultgateway", state.get("gateway"));
  add("hostname", state.get("hostname"));
  add("pcname", state.get("hostname"));
  add("fqdn", state.get("fqdn"));
  add("client_id", state.get("fqdn"));
  add("client_key", state.get("pckey"));
  add("bootserver", state.get("nextserver"));
  add("depottftp", state.get("nextserver"));
  add("service_address", state.get("nextserver"));
  add("dnsdomain", state.get("domain"));
  add("productid", state.get("productId"));
  for (const char* name : {"product", "productProperties", "networkConfig", "generalConfig"}) {
    Value map = state.get(name);
    if (!map.is_map()) continue;
    for (const auto& [key, value] : map.as_map()) {
      std::string lower = ascii_lower(key);
      if (lower == "changelog" || lower == "productkey") continue;
      add(lower, value);
    }
  }
  return lines;
}

void write_parameter_files(const FlowState& state, const std::string& pelkin_in,
                           const std::string& sysconf_ini) {
  std::vector<std::string> lines = getConfigValues(state);
  std::string pelkin, sysconf = "[General]\n";
  for (const std::string& line : lines) {
    pelkin += line + "\n";
    sysconf += line + "\n";
  }
  pelkin += "productkey=" + escape_line_breaks(state.text("softwareLicenseKey")) + "\n";
  pelkin += "PCKEY=" + escape_line_breaks(state.text("pckey")) + "\n";
  sysconf += "\n";
  write_private_file(pelkin_in, pelkin);
  write_private_file(sysconf_ini, sysconf);
}

std::string rclone_config(const std::string& depot_url, const std::string& user,
                          const std::string& obscured_password) {
  if (has_control_character(depot_url) || has_control_character(user) ||
      has_control_character(obscured_password))
    throw ValueError(fill_named("Unhandled depot url '{depotUrl}'", "depotUrl", depot_url));
  std::string url = depot_url;
  for (size_t at = url.find("webdavs"); at != std::string::npos; at = url.find("webdavs", at + 5))
    url.replace(at, 7, "https");
  if (url.rfind("webdav://", 0) == 0) url.replace(0, 6, "http");
  return "[zorv_depot]\ntype = webdav\nurl = " + url + "\nvendor = other\nuser = " + user +
         "\npass = " + obscured_password + "\n";
}

void prepare_product_and_depot(FlowState& state, UI& ui, NetbootSession& session) {
  service::ServiceClient& backend = *session.backend;
  settle_product(state, ui, backend);
  read_values(state, ui, backend);
  settle_depot_url(state, ui, backend);
  std::filesystem::create_directories(std::string(ZORV_TMP_DIR));
  std::filesystem::permissions(std::string(ZORV_TMP_DIR), std::filesystem::perms(0750));
  write_parameter_files(state, std::string(PELKIN_IN), std::string(SYSCONF_INI));
  open_depot(state, ui, session);
}

}  // namespace zorv::bootapp
