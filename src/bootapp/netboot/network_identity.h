// The netboot run's stretch after start-up: the client's network identity,
// the pre-script, the switch to a local setup script, the network facts on
// the root window, the configuration dialog and the client id. Main thread,
// inside the run's guarded block.
#pragma once

namespace zorv::bootapp {

class FlowState;
class UI;

// Settles hostname, domain, ipaddress, netmask, gateway, nameserver,
// usedNetworkDevice and hardwareAddress from the running system and the
// kernel command line, and logs them.
void settle_network_identity(FlowState& state);

enum class RunPath { kService, kLocalScript };

// Network identity, pre-script, then either the local-script switch
// (returns kLocalScript) or root texts, configuration dialog and client id
// (returns kService).
RunPath run_identity_stage(FlowState& state, UI& ui);

}  // namespace zorv::bootapp
