// WebSocket connection of the message bus: Asio coroutines on an io_context
// run by the bus thread. Every member of Impl is used on that thread only,
// except `mutex`/`finished`, which guard posting from other threads.
#include "service/bus/connection.h"

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

// Asio 1.18 looks for co_await support on clang in <experimental/coroutine>,
// which libstdc++ does not have; clang 14 takes the standard <coroutine>.
#if defined(__clang__) && !defined(BOOST_ASIO_HAS_CO_AWAIT) && __cpp_impl_coroutine >= 201902
#define BOOST_ASIO_HAS_CO_AWAIT 1
#endif
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <deque>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>

#include "foundation/errors.h"
#include "foundation/text/ascii.h"
#include "foundation/text/percent.h"
#include "foundation/threads/mutex.h"
#include "service/bus/websocket_trace.h"

namespace zorv::service::bus {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using asio::use_awaitable;
using Clock = std::chrono::steady_clock;
using WsStream = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// A handshake the server answered with another status than 101.
struct Refused : std::exception {
  int status;
  std::optional<std::string> retry_after;
  std::string text;
  Refused(int s, std::optional<std::string> r, std::string t)
      : status(s), retry_after(std::move(r)), text(std::move(t)) {}
  const char* what() const noexcept override { return text.c_str(); }
};

Clock::duration seconds(double s) {
  return std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(std::max(0.0, s)));
}

struct ProxyUrl {
  std::string host, port, user, password;
  bool has_credentials = false;
};

// "http://user:password@host:port" (scheme and credentials optional).
ProxyUrl parse_proxy(std::string_view url) {
  ProxyUrl p;
  if (auto s = url.find("://"); s != std::string_view::npos) url.remove_prefix(s + 3);
  if (auto slash = url.find('/'); slash != std::string_view::npos) url = url.substr(0, slash);
  if (auto at = url.rfind('@'); at != std::string_view::npos) {
    std::string_view cred = url.substr(0, at);
    url.remove_prefix(at + 1);
    auto colon = cred.find(':');
    p.user = percent_decode(cred.substr(0, colon));
    if (colon != std::string_view::npos) p.password = percent_decode(cred.substr(colon + 1));
    p.has_credentials = true;
  }
  if (!url.empty() && url.front() == '[') {
    auto close = url.find(']');
    p.host = std::string(url.substr(1, close - 1));
    url.remove_prefix(close == std::string_view::npos ? url.size() : close + 1);
    if (!url.empty() && url.front() == ':') p.port = std::string(url.substr(1));
  } else {
    auto colon = url.rfind(':');
    p.host = std::string(url.substr(0, colon));
    if (colon != std::string_view::npos) p.port = std::string(url.substr(colon + 1));
  }
  if (p.port.empty()) p.port = "3128";
  if (p.host.empty()) throw ValueError("Invalid proxy URL");
  return p;
}

}  // namespace

std::string base64_encode(std::string_view data) {
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(data.data()),
                          static_cast<int>(data.size()));
  out.resize(n);
  return out;
}

struct Connection::Impl : std::enable_shared_from_this<Impl> {
  ConnectionParams p;
  ConnectionEvents ev;
  asio::io_context io;
  asio::ssl::context ssl{asio::ssl::context::tls_client};
  std::unique_ptr<WsStream> ws;
  const std::thread::id thread;  // the one that made and runs the connection
  bool open = false, closing = false, failed = false, ended = false;
  std::deque<std::pair<std::string, std::shared_ptr<std::promise<void>>>> queue;
  asio::steady_timer write_signal{io};
  asio::steady_timer ping_timer{io};
  asio::steady_timer abandon_timer{io};
  Clock::time_point last_pong{}, ping_sent{};
  Mutex mutex;
  bool finished ZORV_GUARDED_BY(mutex) = false;

  Impl(ConnectionParams params, ConnectionEvents events)
      : p(std::move(params)), ev(std::move(events)), thread(std::this_thread::get_id()) {}

  void report(int status, std::optional<std::string> retry_after, const std::string& text) {
    if (failed || closing) return;
    failed = true;
    ev.on_error(status, std::move(retry_after), text);
  }

  void drop_socket() {
    if (!ws) return;
    beast::error_code ec;
    beast::get_lowest_layer(*ws).socket().shutdown(tcp::socket::shutdown_both, ec);
    beast::get_lowest_layer(*ws).socket().close(ec);
  }

  void fail_queue() {
    while (!queue.empty()) {
      queue.front().second->set_exception(
          std::make_exception_ptr(RuntimeError("Messagebus connection closed")));
      queue.pop_front();
    }
  }

  void setup_tls() {
    if (!p.verify) {
      ssl.set_verify_mode(asio::ssl::verify_none);
    } else {
      ssl.set_verify_mode(asio::ssl::verify_peer);
      if (p.ca_file)
        ssl.load_verify_file(*p.ca_file);
      else
        ssl.set_default_verify_paths();
    }
    if (p.client_cert_file) {
      if (p.client_key_password) {
        std::string pw = *p.client_key_password;
        ssl.set_password_callback(
            [pw](size_t, asio::ssl::context::password_purpose) { return pw; });
      }
      ssl.use_certificate_chain_file(*p.client_cert_file);
      ssl.use_private_key_file(p.client_key_file.value_or(*p.client_cert_file),
                               asio::ssl::context::pem);
    }
    ws = std::make_unique<WsStream>(io, ssl);
    SSL* s = ws->next_layer().native_handle();
    beast::error_code ec;
    asio::ip::make_address(p.host, ec);
    if (ec) {
      SSL_set_tlsext_host_name(s, p.host.c_str());
      if (p.verify) SSL_set1_host(s, p.host.c_str());
    } else if (p.verify) {
      X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(s), p.host.c_str());
    }
  }

  asio::awaitable<void> proxy_connect(const ProxyUrl& proxy) {
    auto& lowest = beast::get_lowest_layer(*ws);
    std::string authority = p.host.find(':') != std::string::npos ? "[" + p.host + "]:" + p.port
                                                                  : p.host + ":" + p.port;
    http::request<http::empty_body> req{http::verb::connect, authority, 11};
    req.set(http::field::host, authority);
    if (proxy.has_credentials)
      req.set(http::field::proxy_authorization,
              "Basic " + base64_encode(proxy.user + ":" + proxy.password));
    lowest.expires_after(seconds(p.connect_timeout));
    co_await http::async_write(lowest, req, use_awaitable);
    beast::flat_buffer buffer;
    http::response_parser<http::empty_body> parser;
    parser.skip(true);
    co_await http::async_read(lowest, buffer, parser, use_awaitable);
    int status = parser.get().result_int();
    if (status != 200)
      throw RuntimeError("failed CONNECT via proxy status: " + std::to_string(status));
  }

  asio::awaitable<void> establish() {
    setup_tls();
    auto& lowest = beast::get_lowest_layer(*ws);
    std::string host = p.host, port = p.port;
    std::optional<ProxyUrl> proxy;
    if (p.proxy) {
      proxy = parse_proxy(*p.proxy);
      host = proxy->host;
      port = proxy->port;
    }
    tcp::resolver resolver(io);
    asio::steady_timer guard(io);
    guard.expires_after(seconds(p.connect_timeout));
    guard.async_wait([&resolver](beast::error_code ec) {
      if (!ec) resolver.cancel();
    });
    auto endpoints = co_await resolver.async_resolve(host, port, use_awaitable);
    guard.cancel();
    if (closing) throw RuntimeError("abandoned");
    lowest.expires_after(seconds(p.connect_timeout));
    co_await lowest.async_connect(endpoints, use_awaitable);
    if (proxy) co_await proxy_connect(*proxy);
    if (closing) throw RuntimeError("abandoned");
    lowest.expires_after(seconds(p.connect_timeout));
    co_await ws->next_layer().async_handshake(asio::ssl::stream_base::client, use_awaitable);
    lowest.expires_never();
    websocket::stream_base::timeout timeouts;
    timeouts.handshake_timeout = seconds(p.connect_timeout);
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    ws->set_option(timeouts);
    ws->set_option(
        websocket::stream_base::decorator([headers = p.headers](websocket::request_type& req) {
          for (const auto& [name, value] : headers) req.set(name, value);
          if (isEnabledForTrace()) {
            std::ostringstream text;
            text << req;
            websocket_dump("request header", text.str());
          }
        }));
    ws->control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::ping) {
        ev.on_control("ping");
      } else if (kind == websocket::frame_type::pong) {
        last_pong = Clock::now();
        ev.on_control("pong");
      }
    });
    ws->binary(true);
    if (closing) throw RuntimeError("abandoned");
    websocket::response_type response;
    beast::error_code ec;
    co_await ws->async_handshake(response, p.host_header, p.target,
                                 asio::redirect_error(use_awaitable, ec));
    if (isEnabledForTrace()) {
      std::ostringstream text;
      text << response.base();
      websocket_dump("response header", text.str());
    }
    if (ec) {
      int status = response.result_int();
      if (status != 0 && status != 101) {
        std::optional<std::string> retry_after;
        if (auto it = response.find("Retry-After"); it != response.end())
          retry_after = std::string(it->value());
        throw Refused(
            status, retry_after,
            "Handshake status " + std::to_string(status) + " " + std::string(response.reason()));
      }
      throw beast::system_error(ec);
    }
  }

  asio::awaitable<void> writer() {
    auto self = shared_from_this();
    while (!ended) {
      if (queue.empty()) {
        write_signal.expires_at(Clock::time_point::max());
        beast::error_code ec;
        co_await write_signal.async_wait(asio::redirect_error(use_awaitable, ec));
        continue;
      }
      auto item = std::move(queue.front());
      queue.pop_front();
      beast::error_code ec;
      co_await ws->async_write(asio::buffer(item.first), asio::redirect_error(use_awaitable, ec));
      if (ec)
        item.second->set_exception(
            std::make_exception_ptr(RuntimeError("Failed to send message: " + ec.message())));
      else
        item.second->set_value();
    }
    fail_queue();
  }

  asio::awaitable<void> pinger() {
    auto self = shared_from_this();
    auto next = Clock::now() + seconds(p.ping_interval);
    while (!ended && p.ping_interval > 0) {
      beast::error_code ec;
      ping_timer.expires_at(next);
      co_await ping_timer.async_wait(asio::redirect_error(use_awaitable, ec));
      if (ended || closing) break;
      ping_sent = Clock::now();
      next = ping_sent + seconds(p.ping_interval);
      co_await ws->async_ping({}, asio::redirect_error(use_awaitable, ec));
      if (ec || ended) break;
      if (p.ping_timeout <= 0) continue;
      ping_timer.expires_after(seconds(p.ping_timeout));
      co_await ping_timer.async_wait(asio::redirect_error(use_awaitable, ec));
      if (ended || closing) break;
      if (last_pong < ping_sent) {
        report(0, std::nullopt, "ping/pong timed out");
        drop_socket();
        break;
      }
    }
  }

  asio::awaitable<void> serve() {
    auto self = shared_from_this();
    int code = 0;
    std::string reason;
    try {
      co_await establish();
      if (closing) throw RuntimeError("abandoned");
      open = true;
      ev.on_open();
      asio::co_spawn(io, writer(), asio::detached);
      asio::co_spawn(io, pinger(), asio::detached);
      beast::flat_buffer buffer;
      for (;;) {
        co_await ws->async_read(buffer, use_awaitable);
        if (ws->got_binary()) {
          auto data = buffer.data();
          ev.on_frame(std::string_view(static_cast<const char*>(data.data()), data.size()));
        }
        buffer.consume(buffer.size());
      }
    } catch (const Refused& r) {
      report(r.status, r.retry_after, r.text);
    } catch (const beast::system_error& e) {
      if (e.code() == websocket::error::closed) {
        code = ws->reason().code;
        reason = std::string(ws->reason().reason.c_str());
      } else {
        report(0, std::nullopt, e.code().message());
      }
    } catch (const std::exception& e) {
      report(0, std::nullopt, e.what());
    }
    finish(code, reason);
    // Timers the stream keeps (such as its handshake time-out) need not run
    // out: the loop ends here.
    io.stop();
  }

  void finish(int code, const std::string& reason) {
    if (ended) return;
    ended = true;
    open = false;
    write_signal.cancel();
    ping_timer.cancel();
    abandon_timer.cancel();
    drop_socket();
    fail_queue();
    ev.on_close(code, reason);
  }

  asio::awaitable<void> close_handshake() {
    auto self = shared_from_this();
    beast::error_code ec;
    co_await ws->async_close(websocket::close_code::normal,
                             asio::redirect_error(use_awaitable, ec));
    if (ec) drop_socket();
  }
};

Connection::Connection(ConnectionParams params, ConnectionEvents events)
    : impl_(std::make_shared<Impl>(std::move(params), std::move(events))) {}

Connection::~Connection() = default;

void Connection::run() {
  asio::co_spawn(impl_->io, impl_->serve(), asio::detached);
  impl_->io.run();
  impl_->finish(0, "");  // when the loop was stopped before the end
  {
    MutexLock lock(impl_->mutex);
    impl_->finished = true;
  }
  // Handlers posted before `finished` was set still run (and fail their sends).
  impl_->io.restart();
  impl_->io.poll();
  impl_->fail_queue();
}

std::future<void> Connection::send(std::string frame) {
  auto promise = std::make_shared<std::promise<void>>();
  auto future = promise->get_future();
  MutexLock lock(impl_->mutex);
  if (impl_->finished) {
    promise->set_exception(std::make_exception_ptr(RuntimeError("Messagebus connection closed")));
    return future;
  }
  asio::post(impl_->io, [impl = impl_, frame = std::move(frame), promise]() mutable {
    if (impl->ended || !impl->open) {
      promise->set_exception(std::make_exception_ptr(RuntimeError("Messagebus connection closed")));
      return;
    }
    impl->queue.emplace_back(std::move(frame), promise);
    impl->write_signal.cancel();
  });
  return future;
}

void Connection::close() {
  MutexLock lock(impl_->mutex);
  if (impl_->finished) return;
  asio::post(impl_->io, [impl = impl_] {
    if (impl->ended || impl->closing) return;
    impl->closing = true;
    if (impl->open) {
      asio::co_spawn(impl->io, impl->close_handshake(), asio::detached);
      return;
    }
    // An attempt still being made is abandoned: its socket goes, and
    // whatever still waits is stopped shortly after.
    impl->drop_socket();
    impl->abandon_timer.expires_after(std::chrono::milliseconds(500));
    impl->abandon_timer.async_wait([impl](beast::error_code ec) {
      if (!ec && !impl->ended) impl->io.stop();
    });
  });
}

bool Connection::on_own_thread() const { return impl_->thread == std::this_thread::get_id(); }

}  // namespace zorv::service::bus
