// Hang-up, terminate and interrupt signals of the process. `block_signals()`
// runs first in main, before any thread exists, so every thread inherits the
// blocked mask and the one watch thread takes the signals with sigwaitinfo:
// handlers run on that thread, never in signal context, so they may log and
// take locks. Child processes get an empty mask from the process runner.
//
// Until a handler is set the default behaviour holds: an interrupt writes
// "Interrupted" to standard error and ends the process with status 1 (what
// an interrupt reaching the entry does); hang-up and terminate end it as the
// signal's default does.
#pragma once

#include <csignal>
#include <functional>

namespace zorv::bootapp {

using SignalHandler = std::function<void(int signal_number)>;

// Blocks SIGHUP, SIGTERM and SIGINT in the calling thread (call it first in
// main) and starts the watch thread. Idempotent.
void start_signal_watch();
// Replaces the handler; an empty function restores the default behaviour.
// Safe from any thread.
void set_signal_handler(SignalHandler handler);

}  // namespace zorv::bootapp
