// The second half of the service path and the end of every run: the setup
// script fetched from the depot and started after the user's go, the
// product states sent around it, the kernel parameters written back, the
// state of a canceled or failed run, and the final sequence (journal, log
// upload, exit-code file, release of depot, bus listener and service
// client, reboot or halt). Main thread.
#pragma once

#include <chrono>
#include <exception>
#include <string>
#include <vector>

namespace zorv::bootapp {

class FlowState;
class UI;
struct NetbootSession;

// "/tmp/" followed by the product's setup script name; RuntimeError
// "Invalid setup script name" for an absolute name or one with "..".
std::string local_script_path(const std::string& setup_script);

// Copies the setup script from the depot and asks for the go when the
// product wants it.
void fetch_setup_script(FlowState& state, UI& ui, NetbootSession& session);
// Sends the "running" state before a script (Python scripts start from an
// emptied state).
void send_running_state(FlowState& state, NetbootSession& session, bool python);
// After a script ended without error: its state, the kernel parameters as
// config states, the parameter files into the log.
void report_success(FlowState& state, NetbootSession& session);
// The state of a canceled or failed run (a missing ProductOnClient is
// created so the service learns of it). Errors are logged.
void report_unsuccessful(FlowState& state, NetbootSession& session, bool canceled);

// The config states to write back: (config id, new values) for every kernel
// key that differs from the client's config values.
struct ConfigWriteBack {
  std::string configId;
  std::vector<std::string> values;
  bool flag = false;
};
std::vector<ConfigWriteBack> config_write_back(const FlowState& state);

struct FinalPauses {
  std::chrono::milliseconds before_ui_close{1000};
  std::chrono::milliseconds after_power{1000};
};
// The final sequence; every step runs even when an earlier one failed.
// `error_text` is set for a failed run (the closing error dialog).
void final_sequence(FlowState& state, UI* ui, NetbootSession& session, bool failed,
                    const std::string& error_text, FinalPauses pauses = {});

// Resets the network cards before a reboot or halt.
void resetNetworking();

}  // namespace zorv::bootapp
