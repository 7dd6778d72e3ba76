// The message-bus client: the bus thread with its reconnect loop, the events
// of a connection, receiving and dispatching records, sending, and the bounded
// executor that runs listener callbacks.
#include "service/bus/messagebus.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>

#include "foundation/coding/compression.h"
#include "foundation/logging/logger.h"
#include "foundation/process/proxy_environment.h"
#include "foundation/threads/mutex.h"
#include "service/bus/connection.h"
#include "service/client/address.h"
#include "service/client/secrets.h"

namespace zorv::service::bus {
namespace {

logging::Logger& log() { return logging::get_logger("zorvcommon.general"); }

using Seconds = std::chrono::duration<double>;

std::string python_repr(const std::vector<std::string>& list) {
  std::string out = "[";
  for (size_t i = 0; i < list.size(); ++i) out += (i ? ", " : "") + py_repr_string(list[i]);
  return out + "]";
}

}  // namespace

namespace owned {
// The bus a client owns: stops the bus and waits (bounded) for its thread when
// the client goes.
class OwnedMessagebus : public MessagebusHandle {
 public:
  explicit OwnedMessagebus(std::shared_ptr<Messagebus> bus) : bus_(std::move(bus)) {}
  ~OwnedMessagebus() override {
    bus_->stop();
    bus_->join(7.0);
  }
  void connect(bool wait) override { bus_->connect(wait); }
  void disconnect(bool wait) override { bus_->disconnect(wait); }
  void stop() override {
    bus_->stop();
    bus_->join(7.0);
  }
  bool connected() const override { return bus_->connected(); }
  const std::shared_ptr<Messagebus>& bus() const { return bus_; }

 private:
  std::shared_ptr<Messagebus> bus_;
};
}  // namespace owned
using owned::OwnedMessagebus;

// Runs listener callbacks on a few worker threads. Workers hold the executor;
// shutdown() joins them within a bound and leaves a worker that is still busy
// to end by itself (it holds everything its task uses).
struct Messagebus::Executor : std::enable_shared_from_this<Executor> {
  Mutex mutex;
  std::condition_variable cv, idle_cv;
  std::deque<std::function<void()>> tasks ZORV_GUARDED_BY(mutex);
  std::vector<std::thread> threads ZORV_GUARDED_BY(mutex);
  size_t limit = 10000;
  size_t max_threads = 4;
  size_t idle ZORV_GUARDED_BY(mutex) = 0;
  int running ZORV_GUARDED_BY(mutex) = 0;
  bool stopping ZORV_GUARDED_BY(mutex) = false;

  bool post(std::function<void()> task) {
    MutexLock lock(mutex);
    if (stopping || tasks.size() >= limit) return false;
    tasks.push_back(std::move(task));
    if (idle == 0 && threads.size() < max_threads) {
      threads.emplace_back([self = shared_from_this()] { self->work(); });
    }
    cv.notify_one();
    return true;
  }

  void work() {
    set_thread_name("zorvservice-CallbackThread");
    UniqueLock lock(mutex);
    ++running;
    for (;;) {
      ++idle;
      lock.wait(cv, [this]() ZORV_REQUIRES(mutex) { return stopping || !tasks.empty(); });
      --idle;
      if (tasks.empty()) break;
      auto task = std::move(tasks.front());
      tasks.pop_front();
      lock.unlock();
      task();
      task = nullptr;
      lock.lock();
    }
    --running;
    idle_cv.notify_all();
  }

  // Lets queued tasks finish, then ends the workers; waits up to `timeout`.
  void shutdown(double timeout) {
    std::vector<std::thread> mine;
    {
      UniqueLock lock(mutex);
      stopping = true;
      cv.notify_all();
      lock.wait_for(idle_cv, Seconds(timeout),
                    [this]() ZORV_REQUIRES(mutex) { return running == 0; });
      mine.swap(threads);
    }
    for (auto& t : mine) {
      bool done;
      {
        MutexLock lock(mutex);
        done = running == 0;
      }
      if (done && t.get_id() != std::this_thread::get_id())
        t.join();
      else
        t.detach();
    }
  }
};

std::shared_ptr<Messagebus> messagebus_of(const ServiceClient& client) {
  auto* owned = dynamic_cast<OwnedMessagebus*>(client.messagebus());
  return owned ? owned->bus() : nullptr;
}

std::shared_ptr<Messagebus> Messagebus::create(ServiceClient& client, MessagebusSettings settings) {
  return std::shared_ptr<Messagebus>(
      new Messagebus(client.weak_from_this(), client.connect_timeout(), std::move(settings)));
}

Messagebus::Messagebus(std::weak_ptr<ServiceClient> client, double connect_timeout,
                       MessagebusSettings settings)
    : id_(std::to_string(reinterpret_cast<uintptr_t>(this))),
      client_(std::move(client)),
      connect_timeout_(connect_timeout),
      settings_(std::move(settings)),
      executor_(std::make_shared<Executor>()),
      log_context_(logging::capture_context()) {}

Messagebus::~Messagebus() {
  {
    MutexLock lock(mutex_);
    stop_ = true;
  }
  cv_.notify_all();
  // The thread holds the bus while it runs: when this runs elsewhere, it has
  // ended already; on the thread itself it is its very last step.
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id())
      thread_.detach();
    else
      thread_.join();
  }
  executor_->shutdown(0.0);
}

std::string Messagebus::str() const {
  return fmt::format("Messagebus(id={}, connected={})", id_, connected() ? "True" : "False");
}

MessagebusSettings Messagebus::settings() const {
  MutexLock lock(settings_mutex_);
  return settings_;
}

void Messagebus::set_settings(const MessagebusSettings& settings) {
  MutexLock lock(settings_mutex_);
  settings_ = settings;
}

int Messagebus::next_reconnect_wait() const {
  MutexLock lock(mutex_);
  return next_wait_;
}

std::vector<std::string> Messagebus::subscribed_channels() const {
  MutexLock lock(mutex_);
  return subscribed_;
}

std::exception_ptr Messagebus::last_connect_error() const {
  MutexLock lock(mutex_);
  return last_connect_error_;
}

void Messagebus::register_messagebus_listener(const std::shared_ptr<MessagebusListener>& listener) {
  {
    MutexLock lock(listener_mutex_);
    if (std::find(listeners_.begin(), listeners_.end(), listener) != listeners_.end()) return;
    listeners_.push_back(listener);
  }
  if (!listener->messagebus()) listener->set_messagebus(shared_from_this());
}

void Messagebus::unregister_messagebus_listener(
    const std::shared_ptr<MessagebusListener>& listener) {
  MutexLock lock(listener_mutex_);
  std::erase(listeners_, listener);
}

std::vector<std::shared_ptr<MessagebusListener>> Messagebus::listeners() const {
  MutexLock lock(listener_mutex_);
  return listeners_;
}

// --- caller side -------------------------------------------------------------

void Messagebus::connect(bool wait) {
  if (wanted_.load()) return;
  auto client = client_.lock();
  if (!client || client->addresses().empty())
    throw ZorvServiceConnectionError("Service address undefined");
  {
    MutexLock lock(mutex_);
    if (stop_) throw RuntimeError(fmt::format("Messagebus stopped (id={})", id_));
    connect_result_.reset();
    wanted_ = true;
    if (!thread_started_) {
      thread_started_ = true;
      {
        MutexLock slock(settings_mutex_);
        executor_->max_threads = std::max<size_t>(1, settings_.callback_threads);
        executor_->limit = settings_.callback_queue_limit;
      }
      thread_ = std::thread([self = shared_from_this()] { self->run(); });
    }
  }
  cv_.notify_all();
  if (wait) wait_connect_result();
}

void Messagebus::wait_connect_result() {
  UniqueLock lock(mutex_);
  if (!lock.wait_for(cv_, Seconds(connect_timeout_), [this]() ZORV_REQUIRES(mutex_) {
        return connect_result_.has_value() || stop_;
      })) {
    auto error = std::make_exception_ptr(ZorvServiceTimeoutError(
        fmt::format("Timed out after {} seconds while waiting for connect result",
                    Value(connect_timeout_).str())));
    last_connect_error_ = error;
    std::rethrow_exception(error);
  }
  if (connect_result_ && *connect_result_) std::rethrow_exception(*connect_result_);
}

void Messagebus::disconnect(bool wait) {
  wanted_ = false;
  std::shared_ptr<Connection> connection;
  {
    MutexLock lock(mutex_);
    connection = connection_;
    if (connection) disconnect_result_ = false;
  }
  cv_.notify_all();
  if (!connection) return;
  bool was_connected = connected_.exchange(false);
  if (was_connected)
    log().notice("Disconnecting from zorv messagebus (id={})", py_repr_string(id_));
  connection->close();
  if (!wait || !was_connected || connection->on_own_thread()) return;
  UniqueLock lock(mutex_);
  if (!lock.wait_for(cv_, std::chrono::seconds(5),
                     [this]() ZORV_REQUIRES(mutex_) { return disconnect_result_; }))
    log().warning("Timed out after 5 seconds while waiting for disconnect result");
}

void Messagebus::stop() {
  disconnect(true);
  {
    MutexLock lock(mutex_);
    stop_ = true;
  }
  cv_.notify_all();
}

bool Messagebus::join(double timeout) {
  UniqueLock lock(mutex_);
  if (!thread_started_) {
    lock.unlock();
    executor_->shutdown(timeout);
    return true;
  }
  if (thread_.get_id() == std::this_thread::get_id()) return false;
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::duration_cast<std::chrono::steady_clock::duration>(Seconds(timeout));
  bool done = lock.wait_until(cv_, deadline,
                              [this]() ZORV_REQUIRES(mutex_) { return thread_done_.load(); });
  if (!done) return false;
  if (thread_.joinable()) thread_.join();
  lock.unlock();
  executor_->shutdown(std::max(0.0, Seconds(deadline - std::chrono::steady_clock::now()).count()));
  return true;
}

void Messagebus::send_message(const Message& message) {
  if (!connected_) throw RuntimeError(fmt::format("Messagebus not connected (id={})", id_));
  std::shared_ptr<Connection> connection;
  {
    MutexLock lock(mutex_);
    connection = connection_;
  }
  if (!connection) throw RuntimeError(fmt::format("Websocket app not initialized (id={})", id_));
  log().debug("Sending message: {} (id={})", message.debug_form(), py_repr_string(id_));
  std::string frame = message.to_msgpack();
  std::string compression = settings().compression;
  if (compression == "lz4") frame = coding::compress_data(frame, "lz4", 0, true);
  if (connection->on_own_thread()) {
    // On the bus thread the frame is queued; waiting here would stop the
    // very thread that writes it.
    connection->send(std::move(frame));
    return;
  }
  MutexLock lock(send_mutex_);
  connection->send(std::move(frame)).get();
}

std::future<void> Messagebus::async_send_message(const Message& message) {
  return std::async(std::launch::async,
                    [self = shared_from_this(), message] { self->send_message(message); });
}

// --- bus thread --------------------------------------------------------------

void Messagebus::run() {
  thread_id_ = std::this_thread::get_id();
  set_thread_name("zorvservice-Messagebus");
  logging::ScopedContext scope(log_context_);
  log().debug("Messagebus thread started (id={})", py_repr_string(id_));
  try {
    UniqueLock lock(mutex_);
    while (!stop_) {
      if (wanted_ && !connection_) {
        int wait = next_wait_;
        if (wait > 0) {
          log().info("Waiting {} seconds before reconnect (id={})", wait, py_repr_string(id_));
          double unit = settings().wait_unit;
          for (int i = 0; i < wait && !stop_; ++i)
            lock.wait_for(cv_, Seconds(unit), [this]() ZORV_REQUIRES(mutex_) { return stop_; });
          if (stop_) break;
        }
        if (wanted_) {
          lock.unlock();
          attempt();
          lock.lock();
          continue;
        }
      }
      lock.wait_for(cv_, std::chrono::seconds(1),
                    [this]() ZORV_REQUIRES(mutex_) { return stop_ || (wanted_ && !connection_); });
    }
  } catch (const std::exception& e) {
    log().error("Messagebus thread failed: {} (id={})", e.what(), py_repr_string(id_));
  }
  log().debug("Messagebus thread ended (id={})", py_repr_string(id_));
  {
    MutexLock lock(mutex_);
    thread_done_ = true;
  }
  cv_.notify_all();
}

void Messagebus::attempt() {
  log().notice("Connecting to zorv messagebus");
  {
    MutexLock lock(mutex_);
    last_connect_error_ = nullptr;
    wait_from_unavailable_ = false;
  }
  MessagebusSettings s = settings();
  ConnectionParams p;
  try {
    auto client = client_.lock();
    if (!client) throw RuntimeError("Service client gone");
    std::string base = client->base_url();
    auto parsed = parse_service_address(base);
    std::string host = parsed.host;
    if (host.size() > 1 && host.front() == '[') host = host.substr(1, host.size() - 2);
    p.host = host;
    p.port = std::to_string(parsed.port);
    p.host_header = base.substr(base.find("://") + 3);
    p.target = s.path + (s.compression.empty() ? "" : "?compression=" + s.compression);
    for (const auto& [name, value] : client->default_headers().entries())
      p.headers.emplace_back(name, iequals(name, "User-Agent") ? value + "/messagebus" : value);
    auto user = client->username();
    auto password = client->password();
    if (user || password) {
      std::string cred = user.value_or("") + ":" + password.value_or("");
      p.headers.emplace_back("Authorization", "Basic " + base64_encode(cred));
    }
    if (auto cookie = client->session_cookie()) {
      auto eq = cookie->find('=');
      std::string value = percent_encode_cookie_value(cookie->substr(eq + 1));
      register_secret(value);
      p.headers.emplace_back("Cookie", cookie->substr(0, eq) + "=" + value);
    }
    p.verify = !has_flag(client->verify(), ServiceVerificationFlags::ACCEPT_ALL);
    p.ca_file = client->ca_cert_file();
    p.client_cert_file = client->client_cert_file();
    p.client_key_file = client->client_key_file();
    p.client_key_password = client->client_key_password();
    auto [proxy, no_proxy] = client->effective_proxy();
    if (proxy && !bypasses_proxy(host, no_proxy)) p.proxy = proxy;
    p.connect_timeout = connect_timeout_;
    p.ping_interval = s.ping_interval;
    p.ping_timeout = s.ping_timeout;
    log().debug(
        "Messagebus connection: verify={}, ca_file={}, client_cert_file={}, proxy={}, host={}, "
        "port={}, no_proxy={}, connect_timeout={}, ping_interval={}, ping_timeout={} (id={})",
        p.verify ? "True" : "False", p.ca_file.value_or("None"),
        p.client_cert_file.value_or("None"), p.proxy ? mask_url_password(*p.proxy) : "None", p.host,
        p.port, py_repr_string(no_proxy), p.connect_timeout, p.ping_interval, p.ping_timeout,
        py_repr_string(id_));
  } catch (const std::exception& e) {
    on_error(0, std::nullopt, e.what());
    on_close(0, "");
    return;
  }
  dispatch("messagebus_connection_open", [self = shared_from_this()](MessagebusListener& l) {
    l.messagebus_connection_open(*self);
  });
  ConnectionEvents ev;
  ev.on_open = [this] { on_open(); };
  ev.on_error = [this](int status, std::optional<std::string> retry_after, std::string text) {
    on_error(status, retry_after, text);
  };
  ev.on_close = [this](int code, std::string reason) { on_close(code, reason); };
  ev.on_frame = [this](std::string_view frame) { on_frame(frame); };
  ev.on_control = [this](const char* what) {
    if (std::string_view(what) == "ping")
      log().debug("Ping message received (id={})", py_repr_string(id_));
    else
      log().debug("Pong message received (id={})", py_repr_string(id_));
  };
  auto connection = std::make_shared<Connection>(std::move(p), std::move(ev));
  {
    MutexLock lock(mutex_);
    connection_ = connection;
  }
  if (!wanted_) connection->close();
  connection->run();
  {
    MutexLock lock(mutex_);
    if (connection_ == connection) connection_.reset();
    disconnect_result_ = true;
  }
  cv_.notify_all();
}

void Messagebus::on_open() {
  log().debug("Websocket opened (id={})", py_repr_string(id_));
  if (!connected_) log().notice("Connected to zorv messagebus (id={})", py_repr_string(id_));
  {
    MutexLock lock(mutex_);
    next_wait_ = 0;
    connected_ = true;
    if (client_was_connected_.exchange(false))
      if (auto client = client_.lock()) client->set_connected_by_messagebus(true);
    if (!connect_result_) connect_result_ = std::exception_ptr();
  }
  cv_.notify_all();
  dispatch("messagebus_connection_established", [self = shared_from_this()](MessagebusListener& l) {
    l.messagebus_connection_established(*self);
  });
  // A disconnect that came during the handshake leaves no open connection.
  if (!wanted_) {
    MutexLock lock(mutex_);
    if (connection_) connection_->close();
  }
}

void Messagebus::on_error(int status, const std::optional<std::string>& retry_after,
                          const std::string& text) {
  log().warning("Websocket error: {} - {} (id={})", status, text, py_repr_string(id_));
  std::exception_ptr error;
  if (status == 401)
    error = std::make_exception_ptr(ZorvServiceAuthenticationError(text, status));
  else if (status == 403)
    error = std::make_exception_ptr(ZorvServicePermissionError(text, status));
  else if (status == 503)
    error = std::make_exception_ptr(ZorvServiceUnavailableError(text, status));
  else
    error = std::make_exception_ptr(
        ZorvServiceConnectionError(text, status ? std::optional<int>(status) : std::nullopt));
  {
    MutexLock lock(mutex_);
    last_connect_error_ = error;
    if (status == 503) {
      next_wait_ = reconnect_wait_after_unavailable(retry_after);
      wait_from_unavailable_ = true;
    }
    if (!connect_result_) connect_result_ = error;
  }
  cv_.notify_all();
  dispatch("messagebus_connection_failed",
           [self = shared_from_this(), error](MessagebusListener& l) {
             l.messagebus_connection_failed(*self, error);
           });
}

void Messagebus::on_close(int code, const std::string& reason) {
  log().info("Websocket closed with status_code={} and message={}, (should_be_connected={}, id={})",
             code ? std::to_string(code) : "None", code ? py_repr_string(reason) : "None",
             wanted_ ? "True" : "False", py_repr_string(id_));
  connected_ = false;
  if (wanted_) {
    if (auto client = client_.lock(); client && client->connected()) {
      client->set_connected_by_messagebus(false);
      client_was_connected_ = true;
    }
  }
  MessagebusSettings s = settings();
  {
    MutexLock lock(mutex_);
    if (!wait_from_unavailable_) {
      next_wait_ = reconnect_wait_after_close(code, reason);
      int lo = std::min(s.reconnect_wait_min, s.reconnect_wait_max);
      int hi = std::max(s.reconnect_wait_min, s.reconnect_wait_max);
      static thread_local std::mt19937 gen{std::random_device{}()};
      next_wait_ += std::uniform_int_distribution<int>(lo, hi)(gen);
    }
    wait_from_unavailable_ = false;
    to_restore_.clear();
    for (const auto& c : subscribed_)
      if (c.rfind("session:", 0) != 0) to_restore_.push_back(c);
  }
  dispatch("messagebus_connection_closed", [self = shared_from_this()](MessagebusListener& l) {
    l.messagebus_connection_closed(*self);
  });
}

void Messagebus::on_frame(std::string_view frame) {
  try {
    std::string data;
    std::string compression = settings().compression;
    if (compression == "lz4")
      data = coding::decompress_data(frame, "lz4");
    else
      data = std::string(frame);
    Message message = Message::from_msgpack(data);
    int64_t expires = message.get("expires").as_int();
    int64_t now = timestamp();
    bool expired = expires != 0 && expires <= now;
    if (expired)
      log().info("Received expired message: {} (expires={}, timestamp={})", message.debug_form(),
                 expires, now);
    else
      log().debug("Received message: {}", message.debug_form());
    if (message.is_a("ChannelSubscriptionEventMessage")) {
      std::vector<std::string> current;
      for (const auto& c : message.get("subscribed_channels").as_list()) current.push_back(c.str());
      std::vector<std::string> restore;
      {
        MutexLock lock(mutex_);
        subscribed_ = current;
        for (const auto& c : to_restore_)
          if (std::find(current.begin(), current.end(), c) == current.end()) restore.push_back(c);
        to_restore_.clear();
      }
      log().info("Current channel subscriptions: {}", python_repr(current));
      if (!restore.empty()) {
        log().info("Restoring channel subscriptions: {}", python_repr(restore));
        Map fields;
        fields.set("sender", Value(CONNECTION_USER_CHANNEL));
        fields.set("channel", Value("service:messagebus"));
        std::vector<Value> channels(restore.begin(), restore.end());
        fields.set("channels", Value(channels));
        fields.set("operation", Value("add"));
        send_message(Message::make("ChannelSubscriptionRequestMessage", fields));
      }
    }
    std::string type = message.type();
    auto shared = std::make_shared<const Message>(std::move(message));
    if (expired)
      dispatch(
          "expired_message_received",
          [shared](MessagebusListener& l) { l.expired_message_received(*shared); }, &type);
    else
      dispatch(
          "message_received", [shared](MessagebusListener& l) { l.message_received(*shared); },
          &type);
  } catch (const std::exception& e) {
    log().error("Failed to process websocket message: {} (id={})", e.what(), py_repr_string(id_));
  }
}

void Messagebus::dispatch(const char* name, std::function<void(MessagebusListener&)> call,
                          const std::string* type) {
  bool threaded = settings().threaded_callbacks;
  auto context = logging::capture_context();
  for (auto& listener : listeners()) {
    if (type && !listener->accepts(*type)) continue;
    auto task = [listener, call, context, name] {
      logging::ScopedContext scope(context);
      try {
        call(*listener);
      } catch (const std::exception& e) {
        log().error("Error in <CallbackThread {}>: {}", name, e.what());
      } catch (...) {
        log().error("Error in <CallbackThread {}>: unknown error", name);
      }
    };
    if (!threaded) {
      task();
    } else if (!executor_->post([self = shared_from_this(), task] { task(); })) {
      log().error("Error running callback {} on listener {}: {} (id={})", py_repr_string(name),
                  fmt::ptr(listener.get()), "callback queue full or stopped", py_repr_string(id_));
    }
  }
}

}  // namespace zorv::service::bus

namespace zorv::service {

std::unique_ptr<MessagebusHandle> make_default_messagebus(ServiceClient& client) {
  return std::make_unique<bus::owned::OwnedMessagebus>(bus::Messagebus::create(client));
}

}  // namespace zorv::service
