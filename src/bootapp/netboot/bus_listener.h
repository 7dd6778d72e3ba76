// The netboot run's listener on the message bus of its service client: it
// answers JSON-RPC requests to reboot, shut down or run a command, answers
// trace requests, hands terminal records to the remote terminals, and
// reports its own failures to the sender.
//
// Threads: the bus hands each message to message_received on a callback
// thread, which passes it to the listener's own loop thread and waits until
// it is handled, so messages are handled one at a time in delivery order.
// Reboot, shutdown and command requests run on worker threads of the loop.
// Once the listener has stopped, or its loop has died, a new message is
// answered with a general error at once. The loop thread is detached (it
// never keeps the process alive); the listener object lives as long as the
// bus or the flow holds it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "service/bus/messagebus.h"

namespace zorv::bootapp {

class FlowState;

// The JSON-RPC error object of a failed request: code 0, the error's text,
// and data with its class and its trace as text.
Value jsonrpc_error_object(const std::exception_ptr& error);

class BootimageMessagebusListener
    : public service::bus::MessagebusListener,
      public std::enable_shared_from_this<BootimageMessagebusListener> {
 public:
  // Creates the listener with its loop thread running. `state` (the wish
  // flags) must outlive the listener.
  static std::shared_ptr<BootimageMessagebusListener> create(
      const std::shared_ptr<service::bus::Messagebus>& messagebus, FlowState& state);
  ~BootimageMessagebusListener() override;

  void message_received(const service::bus::Message& message) override;
  // Stops the running terminals on the loop (waiting at most
  // `terminal_wait_seconds`), then the loop. Throws RuntimeError when the
  // terminals did not stop in time; the loop then keeps running.
  void stop(double terminal_wait_seconds = 5.0);
  bool running() const { return !stopped_.load(); }

 private:
  BootimageMessagebusListener(const std::shared_ptr<service::bus::Messagebus>& messagebus,
                              FlowState& state);
  using Task = std::function<void()>;
  struct Loop;
  // Queues `task` for the loop; false when the loop no longer runs.
  bool submit(Task task);
  // The loop thread's body; it holds only the loop, never the listener.
  static void run(std::shared_ptr<Loop> loop);
  void handle(const service::bus::Message& message);
  void handle_jsonrpc(const service::bus::Message& request);
  void send(const service::bus::Message& message);
  void send_general_error(const service::bus::Message& message, const std::exception_ptr& error);

  FlowState& state_;
  std::shared_ptr<Loop> loop_;
  std::atomic<bool> stopped_{false};
};

}  // namespace zorv::bootapp
