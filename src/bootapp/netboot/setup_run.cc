#include "bootapp/netboot/setup_run.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "bootapp/netboot/boot_paths.h"
#include "bootapp/netboot/bus_listener.h"
#include "bootapp/netboot/flow_constants.h"
#include "bootapp/netboot/flow_state.h"
#include "bootapp/netboot/netboot_session.h"
#include "bootapp/netboot/splash.h"
#include "bootapp/netboot/text_fill.h"
#include "bootapp/netboot/translation.h"
#include "bootapp/ui/ui.h"
#include "depot/repository.h"
#include "foundation/errors.h"
#include "foundation/force/force.h"
#include "foundation/logging/logger.h"
#include "foundation/logging/logging_config.h"
#include "foundation/model/class_info.h"
#include "foundation/model/model_object.h"
#include "foundation/text/ascii.h"
#include "foundation/text/text_file.h"
#include "service/client/service_client.h"
#include "system/power/power.h"
#include "system/process/execute.h"

namespace zorv::bootapp {

namespace {

logging::Logger& logger() { return logging::get_logger(kFlowLoggerName); }

constexpr std::string_view kCmdlineConfigPrefix = "netboot.linux-bootimage.cmdline.";
constexpr std::string_view kNotWrittenBack[] = {
    "quiet", "splash", "loglevel", "zorv_loglevel", "zorv_ui", "tz", "lang", "ssh", "pwh", "ff"};

void log_with_trace(std::string_view text) {
  logger().log_at(logging::ERROR, text, {__FILE__, __LINE__, "run"},
                  "Traceback (most recent call last):\n" + std::string(text));
}

ObjectPtr product_on_client(const FlowState& state) {
  Value poc = state.get("productOnClient");
  return poc.is_object() ? poc.as_object() : nullptr;
}

// The failed state and the log are the run's last records at the service:
// a client that is not connected (the run failed connecting) gets one more
// connect, a service that said it is unavailable a few more tries.
template <typename Call>
void with_service_retries(NetbootSession& session, Call&& call) {
  for (int attempt = 1;; ++attempt) {
    try {
      if (!session.backend->connected()) session.backend->connect();
      call();
      return;
    } catch (const ZorvServiceUnavailableError&) {
      if (attempt >= 3) throw;
      std::this_thread::sleep_for(std::chrono::seconds(2));
    }
  }
}

void send_state(NetbootSession& session, const ObjectPtr& poc) {
  session.backend->call_method("productOnClient_updateObjects", {Value(poc)}, {});
}

std::string product_name(const FlowState& state) {
  Value name = state_entry(state, "product", "name");
  return name.is_null() ? std::string() : name.str();
}

}  // namespace

std::string local_script_path(const std::string& setup_script) {
  std::filesystem::path name(setup_script);
  bool bad = setup_script.empty() || name.is_absolute();
  for (const auto& part : name) bad = bad || part == "..";
  if (bad) throw RuntimeError("Invalid setup script name");
  return "/tmp/" + setup_script;
}

void fetch_setup_script(FlowState& state, UI& ui, NetbootSession& session) {
  const std::string productId = state.text("productId");
  Value setup = state_entry(state, "product", "setupScript");
  if (setup.is_null() || setup.str().empty()) {
    std::string text = translate_fill("No setup script found for product '%s'!", {productId});
    show_message(text);
    throw RuntimeError(text);
  }
  const std::string name = setup.str();
  const std::string local = local_script_path(name);
  state.set("actionScript", Value(local));
  const std::string depot_path = productId + "/" + name;
  size_t slash = depot_path.rfind('/');
  state.set("SCRIPT_PATH", Value(depot_path.substr(0, slash)));
  logger().notice("Copying action script '{}' from depot to '{}'", depot_path, local);
  std::filesystem::create_directories(std::filesystem::path(local).parent_path());
  session.depot->copy(Value(depot_path), Value(local));
  // Shell scripts run as programs.
  std::filesystem::permissions(local, std::filesystem::perms(0700));

  bool ask = true;
  Value properties = state.get("productPropertyValues");
  if (properties.is_map())
    for (const auto& [id, values] : properties.as_map()) {
      std::string lower = ascii_lower(id);
      if (lower != "askbeforeinst" && lower != "ask_before_start") continue;
      std::string joined;
      if (values.is_list())
        for (const Value& v : values.as_list()) joined += (joined.empty() ? "" : ",") + v.str();
      ask = forceBool(Value(joined));
    }
  state.set("askBeforeInst", Value(ask));
  if (!ask) return;
  if (ObjectPtr poc = product_on_client(state)) {
    poc->set("actionProgress", Value("waiting for start"));
    send_state(session, poc);
  }
  bool agreed = false;
  if (get_active_ui() == "splash") {
    show_message(_("askbeforeinst is set to true"), Value(5));
    std::vector<std::string> out =
        system::execute_argv({"plymouth", "ask-question", "--prompt",
                              _("Do you want to start the installation? (yes/no)")});
    std::string answer;
    for (const std::string& line : out) answer += line;
    answer = std::string(ascii_strip(answer));
    logger().info("Plymouth ask-question result: {}", answer);
    agreed = ascii_lower(answer).find('y') != std::string::npos;
  } else {
    agreed = ui.yesno(translate_fill("Start installation of '%s'?", {product_name(state)}),
                      std::nullopt, _("Start"), _("Cancel"));
  }
  if (!agreed) throw CanceledException("Canceled");
}

void send_running_state(FlowState& state, NetbootSession& session, bool python) {
  ObjectPtr poc = product_on_client(state);
  if (!session.backend || !poc) return;
  if (python) {
    poc->empty_values();
    poc->set("productVersion", state_entry(state, "product", "productVersion"));
    poc->set("packageVersion", state_entry(state, "product", "packageVersion"));
  }
  poc->set("actionProgress", Value("running"));
  poc->set("actionResult", Value("none"));
  poc->set("installationStatus", Value("unknown"));
  logger().debug("Before submitting request to backend...");
  send_state(session, poc);
  logger().debug("After submitting request to backend...");
  poc->set("actionRequest", Value("none"));
  // Null itself: the attribute's text coercion would store "None", which a
  // script that leaves the progress alone then sends to the service.
  poc->set_raw("actionProgress", Value());
  state.set("productOnClient", Value(poc));
}

std::vector<ConfigWriteBack> config_write_back(const FlowState& state) {
  std::vector<ConfigWriteBack> out;
  Value cmdline = state.get("cmdline");
  Value configs = state.get("configStates");
  if (!cmdline.is_map()) return out;
  for (const auto& [key, value] : cmdline.as_map()) {
    if (std::find(std::begin(kNotWrittenBack), std::end(kNotWrittenBack), key) !=
        std::end(kNotWrittenBack)) {
      logger().debug("Skipping cmdline param {}", Value(key).repr());
      continue;
    }
    const std::string configId = std::string(kCmdlineConfigPrefix) + key;
    const Value* current = field(configs, configId);
    if (!current) {
      logger().debug("Skipping unhandled param {}", Value(key).repr());
      continue;
    }
    ConfigWriteBack entry{configId, {}, false};
    std::vector<Value> new_values;
    if (current->is_list() && !current->as_list().empty() && current->as_list()[0].is_bool()) {
      entry.flag = true;
      new_values.push_back(Value(true));
    } else {
      for (const std::string& part : internal::split(value.str(), ','))
        new_values.push_back(Value(std::string(ascii_strip(part))));
    }
    Value wanted(new_values);
    if (current->is_list() && wanted == *current) continue;
    for (const Value& v : new_values) entry.values.push_back(v.str());
    logger().notice("Updating config state {}: {} -> {}", configId, current->repr(), wanted.repr());
    out.push_back(std::move(entry));
  }
  return out;
}

void report_success(FlowState& state, NetbootSession& session) {
  if (session.backend) {
    if (ObjectPtr poc = product_on_client(state)) {
      logger().info("Updating productOnClient: {}", Value(poc).str());
      send_state(session, poc);
    }
    Value cmdline = state.get("cmdline");
    if (!field(cmdline, "host_id")) {
      logger().info("Updating config states from cmdline");
      std::vector<Value> states;
      const model::ClassInfo& cls = model::get_object_type("ConfigState");
      for (const ConfigWriteBack& entry : config_write_back(state)) {
        std::vector<Value> values;
        for (size_t i = 0; i < entry.values.size(); ++i)
          values.push_back(entry.flag ? Value(true) : Value(entry.values[i]));
        states.push_back(Value(model::from_hash(cls, Map{{"configId", entry.configId},
                                                         {"objectId", state.text("clientId")},
                                                         {"values", Value(values)}})));
      }
      if (states.empty()) {
        logger().info("No config states to update");
      } else {
        Value list(states);
        logger().info("Updating config states: {}", list.repr());
        session.backend->call_method("configState_updateObjects", {list}, {});
      }
    }
  }
  for (const std::string& file :
       {std::string("/tmp/geo_override.log"), std::string(SYSCONF_INI), std::string(PELKIN_IN)}) {
    if (internal::is_regular_file(file)) system::execute_argv({"cat", file});
  }
}

void report_unsuccessful(FlowState& state, NetbootSession& session, bool canceled) {
  if (!session.backend) return;
  try {
    ObjectPtr poc = product_on_client(state);
    if (!poc && !state.text("productId").empty() && !state.text("clientId").empty()) {
      poc = model::from_hash(model::get_object_type("ProductOnClient"),
                             Map{{"productId", state.text("productId")},
                                 {"productType", "NetbootProduct"},
                                 {"clientId", state.text("clientId")}});
    }
    if (!poc) return;
    poc->set("actionResult", Value("failed"));
    poc->set("actionRequest", Value("none"));
    poc->set("actionProgress", Value(canceled ? "canceled by user" : ""));
    state.set("productOnClient", Value(poc));
    logger().info("Updating productOnClient: {}", Value(poc).str());
    with_service_retries(session, [&] { send_state(session, poc); });
    if (!canceled) logger().notice("EXITING");
  } catch (const std::exception& e) {
    log_with_trace(e.what());
  }
}

namespace {

// One step of the final sequence: its failure is logged and the next step
// runs.
template <typename Step>
void step(const char* what, Step&& body) {
  try {
    body();
  } catch (const std::exception& e) {
    logger().error("{}: {}", what, e.what());
  }
}

std::string read_log_file() {
  std::ifstream in(boot_paths().log_file, std::ios::binary);
  if (!in) throw OSError("fileReadingError");
  std::ostringstream all;
  all << in.rdbuf();
  // Undecodable bytes replaced: the upload carries text.
  std::string raw = all.str(), out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size();) {
    unsigned char c = static_cast<unsigned char>(raw[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool ok = len > 0 && i + len <= raw.size();
    for (size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(raw[i + k]) >> 6) == 2;
    if (ok) {
      out.append(raw, i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

}  // namespace

void final_sequence(FlowState& state, UI* ui, NetbootSession& session, bool failed,
                    const std::string& error_text, FinalPauses pauses) {
  step("Failed to append journalctl logs", [] {
    logger().notice("Appending journalctl logs");
    system::execute_argv({"journalctl", "--no-tail", "--no-pager"});
  });
  step("Failed to write log to service", [&] {
    logger().notice("Writing log to service");
    show_message(_("Writing log to service"), Value(99));
    std::string text;
    try {
      text = read_log_file();
    } catch (const std::exception&) {
      show_error(_("fileReadingError"));
      logger().notice("fileReadingError");
      return;
    }
    logging::LoggingConfig errors_only;
    errors_only.file_level = 3;
    logging::logging_config(errors_only);
    if (!session.backend) return;
    if (ui) {
      try {
        ui->getMessageBox()->addText(_("Writing log to service") + "\n");
      } catch (const std::exception& e) {
        logger().error("Showing error in message box failed: {}", e.what());
      }
    }
    try {
      with_service_retries(session, [&] {
        session.backend->call_method("log_write", {},
                                     Map{{"logType", "bootimage"},
                                         {"data", text},
                                         {"objectId", state.text("clientId")},
                                         {"append", false}});
      });
    } catch (const std::exception& e) {
      logger().error("Failed to write log to service: {}", e.what());
    }
  });
  if (failed && ui) {
    show_error(_("ERROR: ") + error_text);
    // A terminal switch that fails must not keep the user from the error.
    step("Failed to switch to the text UI", [] { set_active_ui("tui"); });
    step("Failed to show the error", [&] { (void)ui->showError(error_text); });
  }
  std::this_thread::sleep_for(pauses.before_ui_close);
  if (ui) step("Failed to close the UI", [&] { ui->exit(); });
  step("Failed to write the exit code", [&] {
    std::ofstream exitcode(boot_paths().exitcode_file, std::ios::app);
    exitcode << (state.get("returnCode").truthy() ? "1" : "0");
    if (!exitcode.flush()) throw OSError("Failed to write " + boot_paths().exitcode_file);
  });
  if (session.depot) {
    step("Failed to disconnect the depot", [&] {
      try {
        session.depot->disconnect();
      } catch (const std::exception& e) {
        show_error(std::string(e.what()));
        logger().warning("{}", e.what());
      }
    });
  }
  if (session.messagebus_listener) {
    try {
      session.messagebus_listener->stop();
    } catch (const std::exception& e) {
      logger().error("Failed to stop messagebus listener: {}", e.what());
    }
  }
  if (session.backend) {
    try {
      session.backend->stop();
    } catch (const std::exception& e) {
      logger().error("Failed to disconnect from backend and messagebus: {}", e.what());
    }
  }
  step("Failed to reboot or halt", [&] {
    // The hook turns the wait to 0 because the wish is already set.
    if (state.flag("rebootWanted")) {
      resetNetworking();
      system::reboot(Value(0));
      std::this_thread::sleep_for(pauses.after_power);
    } else if (state.flag("shutdownWanted")) {
      resetNetworking();
      system::halt(Value(0));
      std::this_thread::sleep_for(pauses.after_power);
    }
  });
}

void resetNetworking() {
  try {
    std::ifstream dev("/proc/net/dev");
    if (!dev) throw OSError("Failed to read /proc/net/dev");
    std::vector<std::string> devices;
    for (std::string line; std::getline(dev, line);) {
      size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name(ascii_strip(std::string_view(line).substr(0, colon)));
      if (name.rfind("eth", 0) == 0) devices.push_back(name);
    }
    for (const std::string& device : devices) {
      std::string driver;
      for (const std::string& line : system::execute_argv({"ethtool", "-i", device})) {
        if (line.rfind("driver:", 0) == 0) {
          driver = std::string(ascii_strip(std::string_view(line).substr(7)));
          break;
        }
      }
      if (driver.empty()) continue;
      for (const std::vector<std::string>& command :
           {std::vector<std::string>{"mii-tool", "-R", device},
            std::vector<std::string>{"ip", "link", "set", device, "down"},
            std::vector<std::string>{"modprobe", "-r", driver}}) {
        try {
          system::execute_argv(command);
        } catch (const std::exception& e) {
          logger().warning("{}", e.what());
        }
      }
    }
  } catch (const std::exception& e) {
    logger().error("Failed to reset networking: {}", e.what());
  }
}

}  // namespace zorv::bootapp
