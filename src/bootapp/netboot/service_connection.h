// The service path right after the client id is known: the host key (from
// the kernel, an administrator login or a one-time password), the client's
// own service client with its message bus and listener, the client's depot
// and the machine's system UUID. Main thread, inside the run's guarded block.
#pragma once

#include <memory>
#include <string>

namespace zorv::service {
class ServiceClient;
}

namespace zorv::bootapp {

class FlowState;
class UI;
struct NetbootSession;

// The pauses between connect attempts (shortened by tests).
struct ConnectPauses {
  int retry_ms = 2000;
};

// Administrator login, asked until a client connects; kept in
// session.adminBackend. With a UI that cannot ask (the do-nothing UI gives
// the entries back unchanged) an empty answer fails the run instead of
// asking for ever.
std::shared_ptr<service::ServiceClient> getAdminBackend(FlowState& state, UI& ui,
                                                        NetbootSession& session);
// One-time password login, asked until a client connects.
std::shared_ptr<service::ServiceClient> getOnetimeBackend(FlowState& state, UI& ui,
                                                          NetbootSession& session,
                                                          std::string username = {},
                                                          std::string onetimePassword = {});

// Host key, client connection, bus listener, depot id, system UUID.
void connect_service(FlowState& state, UI& ui, NetbootSession& session, ConnectPauses pauses = {});

}  // namespace zorv::bootapp
