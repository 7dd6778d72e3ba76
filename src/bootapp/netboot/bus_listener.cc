#include "bootapp/netboot/bus_listener.h"

#include <chrono>
#include <future>
#include <thread>

#include "bootapp/netboot/error_facts.h"
#include "bootapp/netboot/flow_constants.h"
#include "bootapp/netboot/flow_state.h"
#include "foundation/errors.h"
#include "foundation/force/force.h"
#include "foundation/logging/log_context.h"
#include "foundation/logging/logger.h"
#include "foundation/threads/mutex.h"
#include "service/terminal/terminal.h"
#include "system/power/power.h"
#include "system/process/execute.h"

namespace zorv::bootapp {

namespace {

using service::bus::Message;

logging::Logger& logger() { return logging::get_logger(kFlowLoggerName); }

constexpr int64_t kDefaultShutdownWait = 3;

// `execute` with the request's parameters in its argument order (command,
// nowait, getHandle, ignoreExitCode, exitOnStderr, captureStderr, encoding,
// timeout, shell, waitForEnding, env, stdin_data).
void execute_request(const std::vector<Value>& params) {
  if (params.empty()) throw TypeError("execute() missing 1 required positional argument: 'cmd'");
  if (params.size() > 12)
    throw TypeError("execute() takes at most 12 arguments (" + std::to_string(params.size()) +
                    " given)");
  auto flag = [&](size_t i) { return i < params.size() && forceBool(params[i]); };
  // A process handle cannot travel back over the bus, and a command left
  // running in the background would answer before it did anything.
  if (flag(1) || flag(2))
    throw ValueError("execute requests with nowait or getHandle are not accepted over the bus");
  system::CommandSpec command;
  if (params[0].is_list()) {
    std::vector<std::string> argv;
    for (const Value& item : params[0].as_list()) argv.push_back(item.str());
    command = argv;
  } else {
    command = params[0].str();
  }
  system::ExecuteOptions options;
  if (params.size() > 3) {
    const Value& codes = params[3];
    if (codes.is_bool())
      options.ignoreExitCode.all = codes.as_bool();
    else if (codes.is_list())
      for (const Value& c : codes.as_list())
        options.ignoreExitCode.codes.insert(static_cast<int>(forceInt(c)));
  }
  options.exitOnStderr = flag(4);
  options.captureStderr = params.size() > 5 ? forceBool(params[5]) : true;
  if (params.size() > 6 && !params[6].is_null()) options.encoding = params[6].str();
  if (params.size() > 7) options.timeout = forceInt(params[7]);
  if (params.size() > 8) options.shell = forceBool(params[8]);
  if (params.size() > 9 && !params[9].is_null()) options.waitForEnding = forceBool(params[9]);
  if (params.size() > 10 && params[10].is_map())
    for (const auto& [k, v] : params[10].as_map()) options.env[k] = v.str();
  if (params.size() > 11 && !params[11].is_null()) options.stdin_data = params[11].str();
  (void)system::execute(command, options);
}

// Runs `work` on a worker thread and waits for it; its error comes back here.
void on_worker(std::function<void()> work) {
  std::async(std::launch::async, std::move(work)).get();
}

}  // namespace

Value jsonrpc_error_object(const std::exception_ptr& error) {
  ErrorFacts facts = error_facts(error);
  return Value(Map{
      {"code", Value(0)},
      {"message", Value(facts.text)},
      {"data", Value(Map{{"class", Value(facts.kind)}, {"details", Value(trace_text(facts))}})}});
}

struct BootimageMessagebusListener::Loop {
  Mutex mutex;
  std::condition_variable cv;
  std::deque<Task> tasks ZORV_GUARDED_BY(mutex);
  bool running ZORV_GUARDED_BY(mutex) = true;  // false once the loop has ended
  bool stop ZORV_GUARDED_BY(mutex) = false;
};

std::shared_ptr<BootimageMessagebusListener> BootimageMessagebusListener::create(
    const std::shared_ptr<service::bus::Messagebus>& messagebus, FlowState& state) {
  std::shared_ptr<BootimageMessagebusListener> listener(
      new BootimageMessagebusListener(messagebus, state));
  std::thread([loop = listener->loop_] { run(loop); }).detach();
  return listener;
}

BootimageMessagebusListener::BootimageMessagebusListener(
    const std::shared_ptr<service::bus::Messagebus>& messagebus, FlowState& state)
    : MessagebusListener(messagebus), state_(state), loop_(std::make_shared<Loop>()) {}

BootimageMessagebusListener::~BootimageMessagebusListener() {
  MutexLock lock(loop_->mutex);
  loop_->stop = true;
  loop_->cv.notify_all();
}

void BootimageMessagebusListener::run(std::shared_ptr<Loop> loop) {
  try {
    logging::LogContext context(Value(Map{{"instance", Value("messagebus")}}));
    logger().notice("Permanent service connection started");
    UniqueLock lock(loop->mutex);
    while (!loop->stop) {
      if (loop->tasks.empty()) {
        lock.wait_for(loop->cv, std::chrono::seconds(1));
        continue;
      }
      Task task = std::move(loop->tasks.front());
      loop->tasks.pop_front();
      lock.unlock();
      task();
      lock.lock();
    }
  } catch (const std::exception& e) {
    logger().error("Message bus listener failed: {}", e.what());
  }
  std::deque<Task> left;
  {
    MutexLock lock(loop->mutex);
    loop->running = false;
    left.swap(loop->tasks);
  }
  // Tasks that never ran release their waiters with a broken promise.
  left.clear();
}

bool BootimageMessagebusListener::submit(Task task) {
  MutexLock lock(loop_->mutex);
  if (!loop_->running || loop_->stop) return false;
  loop_->tasks.push_back(std::move(task));
  loop_->cv.notify_all();
  return true;
}

void BootimageMessagebusListener::message_received(const Message& message) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> result = done->get_future();
  auto self = shared_from_this();
  try {
    if (!submit([self, message, done] {
          try {
            self->handle(message);
            done->set_value();
          } catch (...) {
            done->set_exception(std::current_exception());
          }
        }))
      throw RuntimeError("The message bus listener is not running");
    result.get();
  } catch (...) {
    std::exception_ptr error = std::current_exception();
    ErrorFacts facts = error_facts(error);
    logger().log_at(logging::ERROR, facts.text, {__FILE__, __LINE__, "message_received"},
                    trace_text(facts));
    send_general_error(message, error);
  }
}

void BootimageMessagebusListener::send(const Message& message) {
  auto bus = messagebus();
  if (!bus) throw RuntimeError("The message bus listener has no message bus");
  bus->send_message(message);
}

void BootimageMessagebusListener::send_general_error(const Message& message,
                                                     const std::exception_ptr& error) {
  ErrorFacts facts = error_facts(error);
  send(Message::make("GeneralErrorMessage",
                     Map{{"sender", Value("@")},
                         {"channel", Value(message.response_channel())},
                         {"ref_id", Value(message.id())},
                         {"error", Value(Map{{"code", Value()},
                                             {"message", Value(facts.text)},
                                             {"details", Value(trace_text(facts))}})}}));
}

void BootimageMessagebusListener::handle(const Message& message) {
  logger().debug("Message received: {}", message.to_dict().str());
  if (message.is_a("JSONRPCRequestMessage")) {
    handle_jsonrpc(message);
  } else if (message.is_a("TraceRequestMessage")) {
    send(Message::make(
        "TraceResponseMessage",
        Map{{"sender", Value("@")},
            {"channel", Value(message.response_channel())},
            {"ref_id", Value(message.id())},
            {"req_trace", message.get("trace")},
            {"payload", message.get("payload")},
            {"trace", Value(Map{{"sender_ws_send", Value(service::bus::timestamp())}})}}));
  } else if (message.is_a("TerminalMessage")) {
    auto self = shared_from_this();
    service::terminal::process_messagebus_message(
        message, [self](const Message& reply) { self->send(reply); });
  } else if (message.is_a("GeneralErrorMessage")) {
    logger().warning("Error message received {}", message.to_dict().str());
  } else if (message.is_a("ChannelSubscriptionEventMessage")) {
    // Nothing to do.
  } else {
    logger().warning("Unhandled message received: {}", message.to_dict().str());
  }
}

void BootimageMessagebusListener::handle_jsonrpc(const Message& request) {
  const std::string method = request.get("method").str();
  logger().info("JSON-RPC request '{}' from '{}' received over the message bus", method,
                request.sender());
  Value response_error;
  try {
    std::vector<Value> params;
    if (const Value& p = request.get("params"); p.is_list()) params = p.as_list();
    if (method == "shutdown" || method == "reboot") {
      const bool reboot = method == "reboot";
      // The wish first: the hook then lets the machine go down at once.
      state_.set(reboot ? "rebootWanted" : "shutdownWanted", Value(true));
      if (params.size() > 1)
        throw TypeError(method + "() takes at most 1 argument (" + std::to_string(params.size()) +
                        " given)");
      Value wait = params.empty() ? Value(kDefaultShutdownWait) : params[0];
      on_worker([reboot, wait] {
        if (reboot)
          system::reboot(wait);
        else
          system::halt(wait);
      });
    } else if (method == "execute") {
      on_worker([params] { execute_request(params); });
    } else {
      throw ValueError("Invalid method");
    }
  } catch (...) {
    response_error = jsonrpc_error_object(std::current_exception());
  }
  Message response =
      Message::make("JSONRPCResponseMessage", Map{{"sender", Value("@")},
                                                  {"channel", Value(request.response_channel())},
                                                  {"rpc_id", request.get("rpc_id")},
                                                  {"result", Value()},
                                                  {"error", response_error}});
  auto self = shared_from_this();
  on_worker([self, response] { self->send(response); });
}

void BootimageMessagebusListener::stop(double terminal_wait_seconds) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> stopped = done->get_future();
  if (submit([done, terminal_wait_seconds] {
        try {
          service::terminal::stop_running_terminals(terminal_wait_seconds);
          done->set_value();
        } catch (...) {
          done->set_exception(std::current_exception());
        }
      })) {
    auto limit = std::chrono::duration<double>(terminal_wait_seconds);
    if (stopped.wait_for(limit) != std::future_status::ready)
      throw RuntimeError("Remote terminals did not stop in time");
    stopped.get();
  }
  MutexLock lock(loop_->mutex);
  loop_->stop = true;
  loop_->cv.notify_all();
  stopped_ = true;
}

}  // namespace zorv::bootapp
