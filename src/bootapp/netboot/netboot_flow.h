// One netboot run on the main thread: the guarded block that runs the flow's
// stages in order, its three outcomes, and the final sequence that follows
// in every case. The flow keeps all its named values in a FlowState, which
// setup scripts share. Later stages of the run are added to the stage list.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "bootapp/netboot/flow_state.h"
#include "bootapp/netboot/netboot_session.h"

namespace zorv::bootapp {

class UI;
class BootimageUIHook;

enum class RunOutcome { kSucceeded, kCanceled, kFailed };

// The pauses of the run's end (shortened by tests).
struct FlowPauses {
  std::chrono::milliseconds after_error{1000};
  std::chrono::milliseconds before_ui_close{1000};
};

class NetbootFlow {
 public:
  // `make_ui` builds the run's UI (default: UIFactory()).
  using UiMaker = std::function<std::shared_ptr<UI>()>;
  explicit NetbootFlow(FlowState& state, FlowPauses pauses = {}, UiMaker make_ui = {});
  // Signals arriving afterwards are only logged.
  ~NetbootFlow();
  NetbootFlow(const NetbootFlow&) = delete;
  NetbootFlow& operator=(const NetbootFlow&) = delete;

  // Runs the stages inside the guarded block, then the final sequence.
  // Errors of the stages end the run as canceled or failed and never leave
  // this call.
  RunOutcome run();

  // Handler of the hang-up, terminate and interrupt signals (runs on the
  // signal watch thread): logs the signal; terminate and interrupt also set
  // `termRequested`. The run goes on.
  void signalHandler(int signal_number);

  const std::shared_ptr<UI>& ui() const { return ui_; }
  NetbootSession& session() { return session_; }
  FlowState& state() { return state_; }

 private:
  // Start-up: signals, kernel command line, terminals, ... up to the host key.
  void startup();
  void install_signal_handler();
  void read_kernel_command_line();
  void prepare_terminals();
  void start_ui();
  void take_kernel_keys();
  void run_diagnostics();
  void check_efi_nvram();
  void list_efi_variables();

  void handle_canceled(const std::exception_ptr& error);
  void handle_failed(const std::exception_ptr& error);
  void log_run_facts();
  void final_sequence();

  FlowState& state_;
  FlowPauses pauses_;
  UiMaker make_ui_;
  std::shared_ptr<UI> ui_;
  std::shared_ptr<BootimageUIHook> hook_;
  NetbootSession session_;
  RunOutcome outcome_ = RunOutcome::kSucceeded;
  std::string error_text_;
};

}  // namespace zorv::bootapp
