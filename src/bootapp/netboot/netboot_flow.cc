#include "bootapp/netboot/netboot_flow.h"

#include <csignal>
#include <fstream>
#include <thread>

#include "bootapp/netboot/boot_paths.h"
#include "bootapp/netboot/error_facts.h"
#include "bootapp/netboot/flow_constants.h"
#include "bootapp/netboot/network_identity.h"
#include "bootapp/netboot/product_depot.h"
#include "bootapp/netboot/script_run.h"
#include "bootapp/netboot/service_connection.h"
#include "bootapp/netboot/setup_run.h"
#include "bootapp/netboot/splash.h"
#include "bootapp/signal_watch.h"
#include "bootapp/ui/ui.h"
#include "foundation/errors.h"
#include "foundation/logging/logger.h"
#include "system/power/power.h"

namespace zorv::bootapp {

namespace {

logging::Logger& logger() { return logging::get_logger(kFlowLoggerName); }

// The error's line followed by its trace: a script's own traceback (naming
// the script's file and lines) when the error came from one.
void log_error_with_trace(const std::exception_ptr& error, const FlowState& state) {
  ErrorFacts facts = error_facts(error);
  std::string trace = state.script_trace(error);
  logger().log_at(logging::ERROR, facts.text, {__FILE__, __LINE__, "run"},
                  trace.empty() ? trace_text(facts) : trace);
}

}  // namespace

NetbootFlow::NetbootFlow(FlowState& state, FlowPauses pauses, UiMaker make_ui)
    : state_(state), pauses_(pauses), make_ui_(std::move(make_ui)) {}

NetbootFlow::~NetbootFlow() {
  set_signal_handler([](int signal_number) { logger().info("Received signal {}", signal_number); });
}

RunOutcome NetbootFlow::run() {
  // The guarded block: every stage of the run; an error anywhere ends the
  // run as canceled (a user's cancel) or failed, and the final sequence
  // follows in every case.
  try {
    startup();
    session_.uihook = hook_;
    if (run_identity_stage(state_, *ui_) == RunPath::kLocalScript) {
      run_setup_script(state_, *ui_);
    } else {
      connect_service(state_, *ui_, session_);
      prepare_product_and_depot(state_, *ui_, session_);
      fetch_setup_script(state_, *ui_, session_);
      state_.publish_session(session_);
      try {
        run_setup_script(state_, *ui_,
                         [this](bool python) { send_running_state(state_, session_, python); });
      } catch (...) {
        state_.adopt_session(session_);
        throw;
      }
      state_.adopt_session(session_);
    }
    report_success(state_, session_);
    outcome_ = RunOutcome::kSucceeded;
  } catch (const CanceledException&) {
    handle_canceled(std::current_exception());
  } catch (...) {
    handle_failed(std::current_exception());
  }
  final_sequence();
  return outcome_;
}

void NetbootFlow::signalHandler(int signal_number) {
  logger().info("Received signal {}", signal_number);
  if (signal_number == SIGTERM || signal_number == SIGINT) {
    logger().notice("Need to terminate");
    state_.set("termRequested", Value(true));
  }
}

void NetbootFlow::log_run_facts() {
  logger().debug("Backend: {}", state_.get("backend").str());
  logger().debug("ProductId: {}", state_.get("productId").str());
  logger().debug("ClientId: {}", state_.get("clientId").str());
  logger().debug("ProductOnClient: {}", state_.get("productOnClient").str());
}

void NetbootFlow::handle_canceled(const std::exception_ptr& error) {
  outcome_ = RunOutcome::kCanceled;
  state_.set("returnCode", Value(1));
  std::this_thread::sleep_for(pauses_.after_error);
  log_error_with_trace(error, state_);
  log_run_facts();
  report_unsuccessful(state_, session_, outcome_ == RunOutcome::kCanceled);
}

void NetbootFlow::handle_failed(const std::exception_ptr& error) {
  outcome_ = RunOutcome::kFailed;
  error_text_ = error_facts(error).text;
  state_.set("exceptionMessage", Value(error_text_));
  state_.set("returnCode", Value(1));
  std::this_thread::sleep_for(pauses_.after_error);
  log_error_with_trace(error, state_);
  log_run_facts();
  report_unsuccessful(state_, session_, outcome_ == RunOutcome::kCanceled);
}

void NetbootFlow::final_sequence() {
  FinalPauses pauses;
  pauses.before_ui_close = pauses_.before_ui_close;
  bootapp::final_sequence(state_, ui_.get(), session_, outcome_ == RunOutcome::kFailed, error_text_,
                          pauses);
}

}  // namespace zorv::bootapp
