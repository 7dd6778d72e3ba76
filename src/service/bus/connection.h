// One WebSocket connection of the message bus on Boost.Beast/Asio with
// OpenSSL: TCP (directly or through an HTTP CONNECT proxy), TLS with the
// client's verification and certificate, the handshake with the client's
// headers, pings with a pong deadline, a queue of outgoing binary frames and
// the close handshake. run() serves the connection on the calling thread (the
// bus thread) and reports every event there; send() and close() may be called
// from any thread. The connection is made and run on the same thread.
// Internal to the bus.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>  // also needed by Asio's awaitable header, which lacks it
#include <vector>

namespace zorv::service::bus {

// Base64 of `data` (standard alphabet, padded).
std::string base64_encode(std::string_view data);

struct ConnectionParams {
  std::string host;  // without brackets
  std::string port;
  std::string host_header;  // host[:port] as the Host header gives it
  std::string target;       // path and query
  std::vector<std::pair<std::string, std::string>> headers;
  bool verify = true;
  std::optional<std::string> ca_file;  // none: the system's trust store
  std::optional<std::string> client_cert_file, client_key_file, client_key_password;
  std::optional<std::string> proxy;  // proxy URL, none: direct
  double connect_timeout = 10;
  double ping_interval = 15;
  double ping_timeout = 10;
};

struct ConnectionEvents {
  std::function<void()> on_open;
  // status: HTTP status of a refused handshake, else 0.
  std::function<void(int status, std::optional<std::string> retry_after, std::string text)>
      on_error;
  // code 0 and an empty reason when no close frame came.
  std::function<void(int code, std::string reason)> on_close;
  std::function<void(std::string_view frame)> on_frame;
  std::function<void(const char* what)> on_control;  // "ping" / "pong" received
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(ConnectionParams params, ConnectionEvents events);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Serves the connection until it has closed; on_close is the last event.
  void run();
  // Queues one binary frame. The future completes when it was written, or
  // fails with RuntimeError when the connection ends first.
  std::future<void> send(std::string frame);
  // Starts the close handshake (bounded by the connect time-out); before the
  // connection is open, the attempt is abandoned without an error event.
  void close();
  // True on the thread that runs the connection.
  bool on_own_thread() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace zorv::service::bus
