// The message-bus client of a service client: one thread per bus keeps a
// WebSocket to the service's bus open while a connection is wanted, reconnects
// after a loss with a computed wait, restores channel subscriptions, turns
// every binary frame (LZ4 frame of one MessagePack map) into a record and hands
// it to the registered listeners on callback threads, and sends records. On top
// of that, JSON-RPC over the bus.
//
// Ownership: buses are shared (create() returns a shared_ptr). The owning
// client holds its bus; the bus holds the client weakly. The bus thread and the
// callback workers hold the bus while they run; stop() ends and joins them
// (bounded), and a thread that outlives the bound keeps the bus alive until it
// ends, so no thread ever touches freed state. All members are safe from any
// thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "foundation/logging/log_context.h"
#include "foundation/threads/mutex.h"
#include "foundation/value.h"
#include "service/bus/message.h"
#include "service/client/service_client.h"

namespace zorv::service::bus {

class Messagebus;
class Connection;

// Base of bus listeners; every callback does nothing unless overridden.
class MessagebusListener {
 public:
  // `message_types`: type texts; an empty list means all types. A text that
  // is no type text fails with ValueError "'{text}' is not a valid MessageType".
  explicit MessagebusListener(const std::shared_ptr<Messagebus>& messagebus = nullptr,
                              const std::vector<std::string>& message_types = {});
  virtual ~MessagebusListener() = default;

  std::shared_ptr<Messagebus> messagebus() const;
  void set_messagebus(const std::shared_ptr<Messagebus>& messagebus);
  // None: all types.
  const std::optional<std::set<std::string>>& message_types() const { return message_types_; }
  bool accepts(std::string_view type) const;

  virtual void messagebus_connection_open(Messagebus& messagebus) {}
  virtual void messagebus_connection_established(Messagebus& messagebus) {}
  virtual void messagebus_connection_closed(Messagebus& messagebus) {}
  virtual void messagebus_connection_failed(Messagebus& messagebus,
                                            const std::exception_ptr& exception) {}
  virtual void message_received(const Message& message) {}
  virtual void expired_message_received(const Message& message) {}

 private:
  mutable Mutex mutex_;
  std::weak_ptr<Messagebus> messagebus_ ZORV_GUARDED_BY(mutex_);
  std::optional<std::set<std::string>> message_types_;
};

// Scope of a registration: registers on construction, unregisters on
// destruction (also when the scope ends by an error).
class ListenerRegistration {
 public:
  ListenerRegistration(std::shared_ptr<MessagebusListener> listener,
                       std::shared_ptr<Messagebus> messagebus);
  ~ListenerRegistration();
  ListenerRegistration(const ListenerRegistration&) = delete;
  ListenerRegistration& operator=(const ListenerRegistration&) = delete;

 private:
  std::shared_ptr<MessagebusListener> listener_;
  std::shared_ptr<Messagebus> messagebus_;
};

// Keeps the "jsonrpc_response" record whose rpc_id equals the one asked for.
class JSONRPCResponseListener : public MessagebusListener {
 public:
  explicit JSONRPCResponseListener(Value rpc_id);
  void message_received(const Message& message) override;
  // The response, or none when none came within `timeout` (none: no limit).
  std::optional<Message> wait(std::optional<double> timeout);

 private:
  Value rpc_id_;
  Mutex mutex_;
  std::condition_variable cv_;
  std::optional<Message> response_ ZORV_GUARDED_BY(mutex_);
};

struct MessagebusSettings {
  std::string path = "/messagebus/v1";
  std::string compression = "lz4";  // empty: none
  double ping_interval = 15.0;
  double ping_timeout = 10.0;
  int reconnect_wait_min = 5;
  int reconnect_wait_max = 5;
  bool threaded_callbacks = true;
  // Workers that run listener callbacks, and the queue bound beyond which a
  // callback is not started (logged).
  size_t callback_threads = 4;
  size_t callback_queue_limit = 10000;
  // Length of one "second" of the reconnect wait; tests shorten it.
  double wait_unit = 1.0;
};

// Pieces of the reconnect computation (pure).
// The N of the first "retry-after: N" in a close reason (any case, blanks
// before the digits), limited to 1..7200; none when the reason holds none.
std::optional<int> retry_after_from_reason(std::string_view reason);
// The wait after a close, before the random addition: 1013 gives the reason's
// retry-after or 60, any other code 0.
int reconnect_wait_after_close(int code, std::string_view reason);
// The wait a 503 handshake answer asks for: whole seconds of Retry-After,
// limited to 1..7200, or 60 when missing or not a number.
int reconnect_wait_after_unavailable(const std::optional<std::string>& retry_after);
// Letters, digits and "_.-~/" stay; everything else becomes "%XX" (upper case).
std::string percent_encode_cookie_value(std::string_view value);
// True when `host` is to be reached directly by the no-proxy list `no_proxy`
// (comma-separated names, domains with or without a leading ".", IPs, "*").
bool bypasses_proxy(std::string_view host, std::string_view no_proxy);

class Messagebus : public MessagebusHandle, public std::enable_shared_from_this<Messagebus> {
 public:
  static std::shared_ptr<Messagebus> create(ServiceClient& client,
                                            MessagebusSettings settings = {});
  ~Messagebus() override;
  Messagebus(const Messagebus&) = delete;
  Messagebus& operator=(const Messagebus&) = delete;

  void connect(bool wait = true) override;
  void disconnect(bool wait = true) override;
  void stop() override;
  bool connected() const override { return connected_.load(); }
  const std::string& id() const { return id_; }
  // "Messagebus(id={id}, connected={connected})".
  std::string str() const;

  void send_message(const Message& message);
  std::future<void> async_send_message(const Message& message);

  void register_messagebus_listener(const std::shared_ptr<MessagebusListener>& listener);
  void unregister_messagebus_listener(const std::shared_ptr<MessagebusListener>& listener);
  std::vector<std::shared_ptr<MessagebusListener>> listeners() const;

  Message wait_for_jsonrpc_response_message(const Value& rpc_id,
                                            std::optional<double> timeout = std::nullopt);
  // `params`: null or a list. With `return_result_only` false the response
  // map {"jsonrpc", "id", "result", "error"}.
  Value jsonrpc(const std::string& method, const Value& params = {},
                bool return_result_only = true);

  MessagebusSettings settings() const;
  // Takes effect from the next connection attempt.
  void set_settings(const MessagebusSettings& settings);
  int next_reconnect_wait() const;
  std::vector<std::string> subscribed_channels() const;
  std::exception_ptr last_connect_error() const;
  // Waits up to `timeout` seconds for the bus thread to end; true when it
  // ended (or never ran).
  bool join(double timeout);

 private:
  Messagebus(std::weak_ptr<ServiceClient> client, double connect_timeout,
             MessagebusSettings settings);
  struct Executor;

  void run();
  void attempt();
  void wait_connect_result();
  void dispatch(const char* name, std::function<void(MessagebusListener&)> call,
                const std::string* type = nullptr);
  void on_open();
  void on_error(int status, const std::optional<std::string>& retry_after, const std::string& text);
  void on_close(int code, const std::string& reason);
  void on_frame(std::string_view frame);

  const std::string id_;
  std::weak_ptr<ServiceClient> client_;
  const double connect_timeout_;
  // Lock order: mutex_ before settings_mutex_ (the bus thread reads the
  // settings while it holds mutex_); listener_mutex_ and send_mutex_ are
  // never held together with another lock. No lock is held while a listener
  // is called; send_mutex_ is held across one frame's send, so that callers
  // off the bus thread send one frame at a time.
  mutable Mutex settings_mutex_ ZORV_ACQUIRED_AFTER(mutex_);
  MessagebusSettings settings_ ZORV_GUARDED_BY(settings_mutex_);

  mutable Mutex mutex_;  // state below
  std::condition_variable cv_;
  bool stop_ ZORV_GUARDED_BY(mutex_) = false;
  bool thread_started_ ZORV_GUARDED_BY(mutex_) = false;
  // The first result after a caller's connect (an error or null); later
  // attempts do not replace it.
  std::optional<std::exception_ptr> connect_result_ ZORV_GUARDED_BY(mutex_);
  bool disconnect_result_ ZORV_GUARDED_BY(mutex_) = false;
  std::exception_ptr last_connect_error_ ZORV_GUARDED_BY(mutex_);
  int next_wait_ ZORV_GUARDED_BY(mutex_) = 0;
  bool wait_from_unavailable_ ZORV_GUARDED_BY(mutex_) = false;
  std::vector<std::string> subscribed_ ZORV_GUARDED_BY(mutex_);
  std::vector<std::string> to_restore_ ZORV_GUARDED_BY(mutex_);
  std::shared_ptr<Connection> connection_ ZORV_GUARDED_BY(mutex_);

  std::atomic<bool> wanted_{false};
  std::atomic<bool> connected_{false};
  std::atomic<bool> client_was_connected_{false};
  std::atomic<bool> thread_done_{false};

  Mutex send_mutex_;
  mutable Mutex listener_mutex_;
  std::vector<std::shared_ptr<MessagebusListener>> listeners_ ZORV_GUARDED_BY(listener_mutex_);

  std::shared_ptr<Executor> executor_;
  std::thread thread_ ZORV_GUARDED_BY(mutex_);
  std::atomic<std::thread::id> thread_id_{};  // of the running bus thread
  logging::ContextPtr log_context_;
};

// The bus of a client (every client owns one), or null.
std::shared_ptr<Messagebus> messagebus_of(const ServiceClient& client);

}  // namespace zorv::service::bus
