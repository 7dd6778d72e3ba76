#include "bootapp/netboot/service_connection.h"

#include <algorithm>
#include <thread>

#include "bootapp/netboot/boot_tls.h"
#include "bootapp/netboot/bus_listener.h"
#include "bootapp/netboot/flow_constants.h"
#include "bootapp/netboot/flow_state.h"
#include "bootapp/netboot/netboot_session.h"
#include "bootapp/netboot/service_answer.h"
#include "bootapp/netboot/splash.h"
#include "bootapp/netboot/translation.h"
#include "bootapp/ui/ui.h"
#include "foundation/errors.h"
#include "foundation/force/force.h"
#include "foundation/logging/logger.h"
#include "foundation/logging/secret_filter.h"
#include "foundation/model/model_object.h"
#include "foundation/system_facts/kernel.h"
#include "foundation/text/ascii.h"
#include "foundation/text/text_file.h"
#include "service/bus/messagebus.h"
#include "service/client/service_client.h"

namespace zorv::bootapp {

namespace {

logging::Logger& logger() { return logging::get_logger(kFlowLoggerName); }

constexpr std::string_view kCreatedNotes = "Automatically created by linux bootimage";

// The user agent: "/version" is outside input, so line breaks never reach
// a header.
std::string user_agent(const FlowState& state) {
  std::string version = state.text("bootimageVersion");
  std::erase_if(version, [](char c) { return c == '\r' || c == '\n'; });
  return "zorv-linux-bootimage/" + version;
}

std::shared_ptr<service::ServiceClient> build_client(FlowState& state, NetbootSession& session,
                                                     const std::string& username,
                                                     const std::string& password,
                                                     bool clock_difference) {
  service::ServiceClientOptions options;
  options.address = {state.text("nextserver")};
  options.username = username;
  options.password = password;
  options.user_agent = user_agent(state);
  options.jsonrpc_create_methods = true;
  options.jsonrpc_create_objects = true;
  options.connect_timeout = SERVICE_CONNECT_TIMEOUT;
  options.max_time_diff = clock_difference ? 3.0 : 0.0;
  apply_boot_tls(options, boot_tls());
  session.first_client_built = true;
  return service::ServiceClient::create(std::move(options));
}

std::string error_text(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown error";
  }
}

const Value* entry_value(const Value& entries, size_t index) {
  if (!entries.is_list() || entries.as_list().size() <= index) return nullptr;
  const Value& entry = entries.as_list()[index];
  return entry.is_map() ? entry.as_map().get("value") : nullptr;
}

std::string entry_text(const Value& entries, size_t index) {
  const Value* v = entry_value(entries, index);
  return v && !v->is_null() ? v->str() : std::string();
}

Value login_entries(const std::string& server, const std::string& user) {
  return Value::list({Value::map({{"name", _("Server:")}, {"value", server}}),
                      Value::map({{"name", _("Username:")}, {"value", user}}),
                      Value::map({{"name", _("Password:")}, {"value", ""}, {"password", true}})});
}

// The first host's host key; "Host not found" when there is none.
std::string host_key_of(const Value& hosts, const std::string& clientId) {
  if (answer_list(hosts, "host_getObjects").empty())
    throw RuntimeError(fill_named(_("Host not found '{clientId}'"), "clientId", clientId));
  return optional_text(hosts.as_list()[0], "zorvHostKey", "host_getObjects").value_or("");
}

Value client_hosts(service::ServiceClient& client, const std::string& clientId) {
  return call_service(client, "host_getObjects", Map{{"type", "ZorvClient"}, {"id", clientId}});
}

void take_host_key(FlowState& state, UI& ui, const std::string& key) {
  register_secret(key, &ui);
  state.set("pckey", Value(key));
}

// A dialog loop that would ask the same empty question for ever fails the
// run instead.
class AskLimit {
 public:
  explicit AskLimit(const char* what) : what_(what) {}
  void unchanged_empty() {
    if (++unchanged_ >= 2)
      throw RuntimeError(std::string(what_) + ": the user interface cannot ask for the values");
  }

 private:
  const char* what_;
  int unchanged_ = 0;
};

}  // namespace

const Value* field(const Value& v, std::string_view name) {
  return v.is_map() ? v.as_map().get(name) : nullptr;
}

Value state_entry(const FlowState& state, std::string_view name, std::string_view key) {
  Value map = state.get(name);
  const Value* v = field(map, key);
  return v ? *v : Value();
}

std::string fill_named(std::string text, std::string_view name, const std::string& value) {
  const std::string key = "{" + std::string(name) + "}";
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
    text.replace(at, key.size(), value);
  return text;
}

Value call_service(service::ServiceClient& client, const std::string& method, const Map& kwargs,
                   const std::vector<Value>& args) {
  return client.call_method(method, args, kwargs);
}

void register_secret(const std::string& secret, UI* ui) {
  if (secret.empty()) return;
  logging::secret_filter().add_secrets({std::string_view(secret)});
  if (ui) ui->addConfidentialString(secret);
}

std::shared_ptr<service::ServiceClient> getAdminBackend(FlowState& state, UI& ui,
                                                        NetbootSession& session) {
  if (session.adminBackend) return session.adminBackend;
  AskLimit limit("Admin login");
  std::string user;
  while (!session.adminBackend) {
    logger().info("Creating admin backend");
    set_active_ui("tui");
    Value entries = login_entries(state.text("nextserver"), user);
    std::optional<Value> answer = ui.getValues(entries, -1, -1, _("Admin login"));
    if (!answer) throw CanceledException("Canceled");
    std::string server = entry_text(*answer, 0);
    user = entry_text(*answer, 1);
    std::string password = entry_text(*answer, 2);
    state.set("nextserver", Value(server));
    if (server.empty() || user.empty() || password.empty()) {
      limit.unchanged_empty();
      continue;
    }
    register_secret(password, &ui);
    logger().info("Creating admin ServiceClient instance");
    try {
      auto client = build_client(state, session, user, password, !session.first_client_built);
      client->connect();
      session.adminBackend = client;
    } catch (const std::exception&) {
      std::string text =
          fill_named(_("Login failed: {error}"), "error", error_text(std::current_exception()));
      (void)ui.showError(text);
      logger().error("{}", text);
      limit.unchanged_empty();  // a UI that cannot ask would repeat the same login
      user.clear();
    }
  }
  return session.adminBackend;
}

std::shared_ptr<service::ServiceClient> getOnetimeBackend(FlowState& state, UI& ui,
                                                          NetbootSession& session,
                                                          std::string username,
                                                          std::string onetimePassword) {
  AskLimit limit("Onetime password login");
  std::shared_ptr<service::ServiceClient> client;
  while (!client) {
    logger().info("Creating onetime backend");
    if (onetimePassword.empty()) {
      set_active_ui("tui");
      Value entries = login_entries(state.text("nextserver"), state.text("hardwareAddress"));
      std::optional<Value> answer = ui.getValues(entries, -1, -1, _("Onetime password login"));
      if (!answer) throw CanceledException("Canceled");
      state.set("nextserver", Value(entry_text(*answer, 0)));
      username = ascii_strip(entry_text(*answer, 1));
      onetimePassword = entry_text(*answer, 2);
      if (state.text("nextserver").empty() || username.empty() || onetimePassword.empty()) {
        onetimePassword.clear();
        limit.unchanged_empty();
        continue;
      }
      register_secret(onetimePassword, &ui);
    }
    logger().info("Creating onetime ServiceClient instance");
    try {
      auto candidate =
          build_client(state, session, username, onetimePassword, !session.first_client_built);
      candidate->connect();
      client = candidate;
    } catch (const std::exception&) {
      set_active_ui("tui");
      std::string text =
          fill_named(_("Login failed: {error}"), "error", error_text(std::current_exception()));
      (void)ui.showError(text);
      logger().error("{}", text);
      onetimePassword.clear();
      limit.unchanged_empty();
    }
  }
  return client;
}

namespace {

void fetch_host_key(FlowState& state, UI& ui, NetbootSession& session) {
  const std::string clientId = state.text("clientId");
  bool onetime = !state.text("otp").empty();
  if (!onetime) {
    set_active_ui("tui");
    if (ui.yesno(_("How to get host key?"), _("Host key not available"), _("Admin account"),
                 _("Onetime password"))) {
      auto admin = getAdminBackend(state, ui, session);
      Value ids = call_service(*admin, "host_getIdents",
                               Map{{"returnType", "str"}, {"type", "ZorvClient"}});
      bool known = false;
      for (const Value& id : answer_list(ids, "host_getIdents")) {
        if (!id.is_string())
          invalid_answer("host_getIdents", "an item is " + id.type_name() + ", expected str");
        known = known || id.as_string() == clientId;
      }
      if (!known) {
        logger().info("Client '{}' does not exist, creating...", clientId);
        size_t dot = clientId.find('.');
        std::string host = clientId.substr(0, dot);
        std::string domain = dot == std::string::npos ? std::string() : clientId.substr(dot + 1);
        call_service(*admin, "createClient",
                     Map{{"notes", std::string(kCreatedNotes)},
                         {"hardwareAddress", state.get("hardwareAddress")}},
                     {Value(host), Value(domain)});
      }
      take_host_key(state, ui, host_key_of(client_hosts(*admin, clientId), clientId));
      return;
    }
  }
  auto client = getOnetimeBackend(state, ui, session, clientId, state.text("otp"));
  std::string key = host_key_of(client_hosts(*client, clientId), clientId);
  take_host_key(state, ui, key);
  call_service(*client, "backend_exit", Map{});
}

void connect_client(FlowState& state, UI& ui, NetbootSession& session, ConnectPauses pauses) {
  const std::string clientId = state.text("clientId");
  logger().info("Creating ServiceClient instance");
  session.backend = build_client(state, session, clientId, state.text("pckey"), true);
  std::exception_ptr failure;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    logger().info("Connecting to service (attempt #{})", attempt);
    try {
      session.backend->connect();
      failure = nullptr;
      state.set("connectionException", Value());
      break;
    } catch (const std::exception& e) {
      failure = std::current_exception();
      state.set("connectionException", Value(std::string(e.what())));
      logger().error("Connection to service '{}' failed: {}", state.text("nextserver"), e.what());
      std::this_thread::sleep_for(std::chrono::milliseconds(pauses.retry_ms));
    }
  }
  if (!failure) return;
  bool authentication = false;
  try {
    std::rethrow_exception(failure);
  } catch (const ZorvServiceAuthenticationError&) {
    authentication = true;
  } catch (...) {
  }
  if (!authentication) {
    std::string text =
        fill_named(_("Connection to service '{nextserver}' failed: {connectionException}"),
                   "nextserver", state.text("nextserver"));
    throw RuntimeError(fill_named(text, "connectionException", state.text("connectionException")));
  }
  set_active_ui("tui");
  std::string question =
      fill_named(fill_named(_("Connection to service '{nextserver}' failed: {connectionException}"),
                            "nextserver", state.text("nextserver")),
                 "connectionException", state.text("connectionException"));
  if (!ui.yesno(question, _("Authentication failure"), _("Create client"), _("Cancel")))
    throw CanceledException("Canceled");
  auto admin = getAdminBackend(state, ui, session);
  Value hosts = client_hosts(*admin, clientId);
  if (answer_list(hosts, "host_getObjects").empty()) {
    call_service(*admin, "host_createZorvClient",
                 Map{{"id", clientId},
                     {"notes", std::string(kCreatedNotes)},
                     {"hardwareAddress", state.get("hardwareAddress")}});
    hosts = client_hosts(*admin, clientId);
    if (answer_list(hosts, "host_getObjects").empty())
      throw RuntimeError(
          fill_named(_("Failed to create client '{clientId}'"), "clientId", clientId));
  }
  take_host_key(state, ui, host_key_of(hosts, clientId));
  session.backend = build_client(state, session, clientId, state.text("pckey"), false);
  session.backend->connect();
}

void start_messagebus(FlowState& state, NetbootSession& session, ConnectPauses pauses) {
  if (!session.backend->messagebus_available()) return;
  std::shared_ptr<service::bus::Messagebus> shared_bus =
      service::bus::messagebus_of(*session.backend);
  if (!shared_bus) return;
  session.messagebus_listener = BootimageMessagebusListener::create(shared_bus, state);
  shared_bus->register_messagebus_listener(session.messagebus_listener);
  for (int attempt = 1; attempt <= 3; ++attempt) {
    logger().info("Connecting to message bus (attempt #{})", attempt);
    try {
      session.backend->connect_messagebus();
      return;
    } catch (const std::exception& e) {
      logger().error("Failed to connect to message bus: {}", e.what());
      std::this_thread::sleep_for(std::chrono::milliseconds(pauses.retry_ms));
    }
  }
}

void update_system_uuid(FlowState& state, NetbootSession& session) {
  try {
    std::string uuid = get_system_uuid();
    if (uuid.empty()) return;
    logger().info("Updating systemUUID to {}", Value(uuid).repr());
    Value hosts =
        call_service(*session.backend, "host_getObjects", Map{{"id", state.text("clientId")}});
    if (!hosts.is_list() || hosts.as_list().empty() || !hosts.as_list()[0].is_object()) return;
    hosts.as_list()[0].as_object()->set("systemUUID", Value(uuid));
    call_service(*session.backend, "host_updateObjects", Map{}, {hosts});
  } catch (const std::exception& e) {
    logger().log_at(logging::ERROR, "Failed to update systemUUID: " + std::string(e.what()),
                    {__FILE__, __LINE__, "update_system_uuid"},
                    "Traceback (most recent call last):\n" + std::string(e.what()));
  }
}

}  // namespace

void connect_service(FlowState& state, UI& ui, NetbootSession& session, ConnectPauses pauses) {
  if (state.text("pckey").empty()) fetch_host_key(state, ui, session);
  connect_client(state, ui, session, pauses);
  start_messagebus(state, session, pauses);
  const std::string clientId = state.text("clientId");
  Value depots = call_service(*session.backend, "configState_getClientToDepotserver",
                              Map{{"clientIds", clientId}});
  constexpr std::string_view kClientToDepot = "configState_getClientToDepotserver";
  const std::vector<Value>& assignments = answer_list(depots, kClientToDepot);
  std::optional<std::string> depotId =
      assignments.empty() ? std::nullopt : optional_text(assignments[0], "depotId", kClientToDepot);
  if (!depotId || depotId->empty())
    throw RuntimeError(
        fill_named(_("Failed to get depotserver for client '{clientId}'"), "clientId", clientId));
  state.set("depotId", Value(*depotId));
  service::ServerVersion version = session.backend->server_version();
  logger().debug("Connected to zorv server version {}", Value(version.str()).repr());
  if (version.at_least("4.3")) update_system_uuid(state, session);
}

}  // namespace zorv::bootapp
