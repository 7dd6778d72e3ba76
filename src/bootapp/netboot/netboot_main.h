// Entry of the netboot flow: its set-up (logging, message catalog), its own
// command line, then one run. The program's host supplies what needs the
// embedded interpreter, so this part builds and tests without it.
#pragma once

#include <memory>

#include "bootapp/netboot/flow_state.h"
#include "bootapp/netboot/netboot_flow.h"

namespace zorv::bootapp {

class NetbootHost {
 public:
  virtual ~NetbootHost() = default;
  // Starts the interpreter and returns the flow state kept in its namespace.
  virtual FlowState& make_state() = 0;
  // Puts the flow's routines into the namespace.
  virtual void attach(NetbootFlow& flow) = 0;
  // Runs the flow (the interpreter lock released while C++ code runs).
  virtual RunOutcome run(NetbootFlow& flow) = 0;
};

// No argument runs the flow; "--version" prints the program version;
// "--test-translation TEXT" prints TEXT translated; any other first argument
// throws ValueError "Invalid argument: <arg>". Returns the process status: 0
// once the run reached its end, whatever its outcome.
int run_netboot(int argc, char** argv, NetbootHost& host);

// The flow's set-up: logging into the log file at level 7 (debug) and
// nothing on standard error, then the message catalog.
void set_up_flow();

}  // namespace zorv::bootapp
