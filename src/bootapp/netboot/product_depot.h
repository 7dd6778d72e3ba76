// The service path after the connection: the netboot product chosen, its
// property and config values and licence key read, the parameter files
// written for setup scripts, and the depot made available at /mnt/zorv
// (a CIFS share through the depot layer, a WebDAV share through rclone).
// Main thread, inside the run's guarded block.
#pragma once

#include <string>
#include <vector>

#include "foundation/value.h"

namespace zorv::bootapp {

class FlowState;
class UI;
struct NetbootSession;

// The parameter lines ("key=value") of the parameter files, in order.
// Carriage returns and line feeds inside a value are written as "\r" and
// "\n" so a value never adds lines of its own.
std::vector<std::string> getConfigValues(const FlowState& state);
// Writes "/pelkin.in" and "/sysconf.ini" (or the paths given) anew,
// readable by their owner only whatever was there before.
void write_parameter_files(const FlowState& state, const std::string& pelkin_in,
                           const std::string& sysconf_ini);
// The six lines of the rclone configuration of a WebDAV depot, the last the
// remote's password in rclone's obscured form; ValueError "Unhandled depot
// url" for a URL, user or password holding control characters.
std::string rclone_config(const std::string& depot_url, const std::string& user,
                          const std::string& obscured_password);

void prepare_product_and_depot(FlowState& state, UI& ui, NetbootSession& session);

}  // namespace zorv::bootapp
