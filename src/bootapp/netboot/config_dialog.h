// The configuration dialog of the netboot run: asks the user for missing or
// requested network settings and the service address, checks them, and
// applies what changed (interface address, default route, resolver). Also
// the service-address normaliser and the client id. Main thread.
#pragma once

#include <string>

namespace zorv::bootapp {

class FlowState;
class UI;

// The service address as the dialog stores it: every "http://" removed,
// "https://" in front, "/rpc" at the end, and port 4447 after the host when
// the address names none. An empty entry stays empty.
std::string normalize_config_server(std::string address);

// The client's host id from host name and domain (forceHostId of
// "<hostname>.<domain>"); ValueError "Bad fqdn ..." when it is none.
std::string client_id(const std::string& hostname, const std::string& domain);

// Shows the dialog until every value passes, then applies the changes.
// Cancel raises CanceledException "Canceled". A UI without a screen cannot
// be answered: the first failed check fails the run with its message
// ("Configuration incomplete" for missing values) instead of asking again.
void run_config_dialog(FlowState& state, UI& ui);

}  // namespace zorv::bootapp
