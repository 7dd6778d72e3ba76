#include "bootapp/netboot/netboot_flow.h"

#include <csignal>
#include <fstream>
#include <thread>

#include "bootapp/netboot/boot_paths.h"
#include "bootapp/netboot/flow_constants.h"
#include "bootapp/netboot/network_identity.h"
#include "bootapp/netboot/script_run.h"
#include "bootapp/netboot/splash.h"
#include "bootapp/signal_watch.h"
#include "bootapp/ui/ui.h"
#include "foundation/errors.h"
#include "foundation/logging/logger.h"
#include "system/power/power.h"

namespace zorv::bootapp {

namespace {

logging::Logger& logger() { return logging::get_logger(kFlowLoggerName); }

struct ErrorFacts {
  std::string kind;
  std::string text;
};

ErrorFacts facts_of(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const Exception& e) {
    return {e.class_name(), e.what()};
  } catch (const std::exception& e) {
    return {"RuntimeError", e.what()};
  } catch (...) {
    return {"RuntimeError", "Unknown error"};
  }
}

// The error's line followed by its trace, as a script's error would appear.
void log_error_with_trace(const std::exception_ptr& error) {
  ErrorFacts facts = facts_of(error);
  logger().log_at(logging::ERROR, facts.text, {__FILE__, __LINE__, "run"},
                  "Traceback (most recent call last):\n" + facts.kind + ": " + facts.text);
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
    if (run_identity_stage(state_, *ui_) == RunPath::kLocalScript) run_setup_script(state_, *ui_);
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
  log_error_with_trace(error);
  log_run_facts();
}

void NetbootFlow::handle_failed(const std::exception_ptr& error) {
  outcome_ = RunOutcome::kFailed;
  error_text_ = facts_of(error).text;
  state_.set("exceptionMessage", Value(error_text_));
  state_.set("returnCode", Value(1));
  std::this_thread::sleep_for(pauses_.after_error);
  log_error_with_trace(error);
  log_run_facts();
}

void NetbootFlow::final_sequence() {
  if (outcome_ == RunOutcome::kFailed && ui_) {
    show_error("ERROR: " + error_text_);
    // A terminal switch that fails here must not skip the rest of the
    // sequence (exit-code file, release of resources, reboot).
    try {
      set_active_ui("tui");
    } catch (const std::exception& e) {
      logger().error("Failed to switch to the text UI: {}", e.what());
    }
    try {
      (void)ui_->showError(error_text_);
    } catch (const std::exception& e) {
      logger().error("Failed to show the error: {}", e.what());
    }
  }
  std::this_thread::sleep_for(pauses_.before_ui_close);
  if (ui_) {
    try {
      ui_->exit();
    } catch (const std::exception& e) {
      logger().error("Failed to close the UI: {}", e.what());
    }
  }
  bool failed = state_.get("returnCode").truthy();
  std::ofstream exitcode(boot_paths().exitcode_file, std::ios::app);
  exitcode << (failed ? "1" : "0");
  if (!exitcode.flush()) logger().error("Failed to write {}", boot_paths().exitcode_file);
  // A wish set by a script, the hook or a bus request: the hook turns the
  // wait to 0 because the wish is already set.
  try {
    if (state_.flag("rebootWanted"))
      system::reboot(Value(0));
    else if (state_.flag("shutdownWanted"))
      system::halt(Value(0));
  } catch (const std::exception& e) {
    logger().error("Failed to reboot or halt: {}", e.what());
  }
}

}  // namespace zorv::bootapp
