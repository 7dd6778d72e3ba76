// Test peers of the service tests: the test PKI (made once per process by
// tests/service/make_certs.sh), the stand-in configuration service and an
// rclone WebDAV server, each a child process on 127.0.0.1 that ends when its
// object goes away. Header-only; used by *_test.cc files.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/coding/json.h"
#include "foundation/value.h"
#include "service/http/http_transport.h"

extern char** environ;

namespace zorv::service::peers {

inline std::string source_dir() {
  const char* s = std::getenv("ZORV_SOURCE_DIR");
  return s ? s : ZORV_SOURCE_DIR_FALLBACK;
}

inline std::string make_temp_dir(const char* stem = "zorv-service-test") {
  std::string tmpl =
      (std::filesystem::temp_directory_path() / (std::string(stem) + ".XXXXXX")).string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

inline int run_command(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The PKI directory, made on first use.
inline const std::string& pki() {
  static const std::string dir = [] {
    std::string d = make_temp_dir("zorv-pki");
    if (run_command({source_dir() + "/tests/service/make_certs.sh", d}) != 0)
      throw std::runtime_error("make_certs.sh failed");
    static std::string to_remove = d;
    std::atexit([] { std::filesystem::remove_all(to_remove); });
    return d;
  }();
  return dir;
}

inline int free_port() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

// A child process with a pipe on its standard input (closed to end it) and
// one on its standard output.
class Child {
 public:
  explicit Child(const std::vector<std::string>& argv) {
    int in[2], out[2];
    if (pipe(in) || pipe(out)) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int rc = posix_spawnp(&pid_, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    fcntl(stdin_, F_SETFD, FD_CLOEXEC);
    fcntl(stdout_, F_SETFD, FD_CLOEXEC);
    if (rc != 0) throw std::runtime_error("spawn failed: " + argv[0]);
  }
  ~Child() { stop(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Reads stdout until a line starting with `prefix` (bounded by 30 s).
  std::string wait_line(const std::string& prefix) {
    std::string buf;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{stdout_, POLLIN, 0};
      if (poll(&p, 1, 200) <= 0) continue;
      char c;
      if (read(stdout_, &c, 1) != 1) break;
      if (c != '\n') {
        buf += c;
        continue;
      }
      if (buf.rfind(prefix, 0) == 0) return buf.substr(prefix.size());
      buf.clear();
    }
    throw std::runtime_error("child did not print " + prefix);
  }

  void stop() {
    if (pid_ <= 0) return;
    if (stdin_ >= 0) close(stdin_);
    stdin_ = -1;
    for (int i = 0; i < 50; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = 0;
        break;
      }
      if (i == 20) kill(pid_, SIGTERM);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = 0;
    }
    if (stdout_ >= 0) close(stdout_);
    stdout_ = -1;
  }

 private:
  pid_t pid_ = 0;
  int stdin_ = -1, stdout_ = -1;
};

// One request to a peer without verification (control calls of the tests).
inline std::string plain_request(const std::string& url, const std::string& method = "GET",
                                 const std::string& body = "") {
  static HttpTransport transport;
  HttpRequest req;
  req.method = method;
  req.url = url;
  req.verify = TlsVerify::off();
  req.headers.add("Content-Type", "application/json");
  if (!body.empty() || method == "POST") req.body = body;
  auto result = transport.perform(req);
  if (auto* f = std::get_if<TransportFailure>(&result))
    throw std::runtime_error("control request failed: " + f->text);
  return std::get<HttpResponse>(result).body;
}

// The stand-in configuration service with the given server certificate
// ("server", "other_server", "expired_server", "wronghost") or plain HTTP ("").
class Standin {
 public:
  explicit Standin(const std::string& cert = "server", int port = 0)
      : cert_(cert), child_(argv(cert, port)) {
    port_ = std::stoi(child_.wait_line("PORT "));
  }
  int port() const { return port_; }
  std::string address() const { return "https://localhost:" + std::to_string(port_); }
  std::string url(const std::string& path) const { return address() + path; }
  void scenario(const Value& s) {
    plain_request(url("/_control/scenario"), "POST", coding::json_encode(s));
  }
  Value calls() const { return coding::json_decode(plain_request(url("/_control/calls"))); }
  void reset_calls() { plain_request(url("/_control/reset"), "POST", "{}"); }
  void stop() { child_.stop(); }

 private:
  static std::vector<std::string> argv(const std::string& cert, int port) {
    std::vector<std::string> a = {"/usr/bin/python3", source_dir() + "/tests/service/standin.py",
                                  "--port", std::to_string(port)};
    if (!cert.empty()) {
      a.insert(a.end(),
               {"--cert", pki() + "/" + cert + ".pem", "--key", pki() + "/" + cert + ".key"});
    }
    return a;
  }
  std::string cert_;
  Child child_;
  int port_ = 0;
};

}  // namespace zorv::service::peers
