// Answers to the delta transfer's range requests: single-range answers with
// Content-Range and multipart/byteranges answers, served as the raw bytes of
// an HTTP answer by a server on the loopback interface. The patcher asks for
// three ranges and writes what it gets into a scratch file; it may refuse an
// answer only with an error of our family.
#include <netinet/in.h>
#include <sys/socket.h>

#include <mutex>
#include <thread>

#include "depot/patchers.h"
#include "fuzz_support.h"

namespace {

// Answers every connection with the current input, then closes it.
class RawServer {
 public:
  RawServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      __builtin_trap();
    port_ = ntohs(address.sin_port);
    std::thread([this] { serve(); }).detach();
  }
  int port() const { return port_; }
  void set_answer(std::string_view answer) {
    std::lock_guard lock(mutex_);
    answer_.assign(answer);
  }

 private:
  void serve() {
    for (;;) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // The request head, then the answer, whatever was asked.
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<size_t>(n));
      }
      std::string answer;
      {
        std::lock_guard lock(mutex_);
        answer = answer_;
      }
      for (size_t done = 0; done < answer.size();) {
        const ssize_t n = ::send(fd, answer.data() + done, answer.size() - done, MSG_NOSIGNAL);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      ::shutdown(fd, SHUT_RDWR);
      ::close(fd);
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::mutex mutex_;
  std::string answer_;
};

}  // namespace

ZORV_FUZZ_TARGET({
  namespace d = zorv::depot;
  static RawServer server;
  static zorv::fuzz::ScratchFile target("byteranges.out");
  server.set_answer(input);
  std::vector<d::PatchInstruction> instructions = {{d::SOURCE_REMOTE, 0, 0, 10},
                                                   {d::SOURCE_REMOTE, 100, 10, 50},
                                                   {d::SOURCE_REMOTE, 1000, 60, 5}};
  std::remove(target.path().c_str());
  d::HTTPPatcher patcher(std::move(instructions), d::PatchTarget::open(target.path()),
                         "http://127.0.0.1:" + std::to_string(server.port()) + "/file", {}, 30, 5);
  patcher.run();
})
