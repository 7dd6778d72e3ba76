#include "bootapp/netboot/script_run.h"

#include "bootapp/netboot/flow_constants.h"
#include "bootapp/netboot/flow_state.h"
#include "bootapp/netboot/program_box.h"
#include "bootapp/netboot/splash.h"
#include "bootapp/netboot/text_fill.h"
#include "bootapp/netboot/translation.h"
#include "bootapp/ui/ui.h"
#include "foundation/errors.h"
#include "foundation/logging/logger.h"
#include "foundation/text/ascii.h"
#include "foundation/text/text_file.h"

namespace zorv::bootapp {

namespace {

logging::Logger& logger() { return logging::get_logger(kFlowLoggerName); }

bool ends_with(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

std::string product_name(const FlowState& state) {
  Value product = state.get("product");
  const Value* name = product.is_map() ? product.as_map().get("name") : nullptr;
  return name && !name->is_null() ? name->str() : std::string();
}

}  // namespace

void run_setup_script(FlowState& state, UI& ui,
                      const std::function<void(bool python)>& before_run) {
  const std::string script = state.text("actionScript");
  ui.drawRootText(5, 12, translate_fill("[ Starting script: %s ]", {script}));
  if (state.text("SCRIPT_PATH").empty()) {
    size_t slash = script.rfind('/');
    state.set(
        "SCRIPT_PATH",
        Value(slash == std::string::npos ? std::string(".") : script.substr(0, slash ? slash : 1)));
  }
  logger().debug("Script path: {}", state.text("SCRIPT_PATH"));
  const std::string ending = ascii_lower(script);
  if (ends_with(ending, ".sh")) {
    if (before_run) before_run(false);
    std::shared_ptr<MessageBox> box = ui.createMessageBox(-1, -1, product_name(state));
    box->show();
    run_program_into_box(script, *box);
  } else if (ends_with(ending, ".py")) {
    if (before_run) before_run(true);
    std::shared_ptr<MessageBox> box = ui.createMessageBox(-1, -1, product_name(state));
    box->show();
    state.set_message_box(box);
    state.run_python_file(script);
  } else {
    throw RuntimeError(_("Unknown script type!"));
  }
  logger().notice("Script execution successful");
  show_message(_("Script execution successful"), Value(95));
}

}  // namespace zorv::bootapp
