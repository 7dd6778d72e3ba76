// Start and run of the setup script: the root text, the message box, and
// the run by the script's ending (".sh" as a program whose output is shown
// live, ".py" in the flow's namespace). Main thread.
#pragma once

#include <functional>

namespace zorv::bootapp {

class FlowState;
class UI;

// Runs `actionScript`. A failed shell script raises "Failed!", a script
// with another ending "Unknown script type!" (both translated); a Python
// script's errors come back as they were raised.
// `before_run` (service path) is called with whether the script is Python
// right before it starts.
void run_setup_script(FlowState& state, UI& ui,
                      const std::function<void(bool python)>& before_run = {});

}  // namespace zorv::bootapp
