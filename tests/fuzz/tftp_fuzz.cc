// TFTP packets as a server on the loopback interface sends them: the input
// holds packets, each behind its two-byte length; they are sent one after
// the other to the client's read request, followed by an error packet that
// ends any transfer still waiting.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <thread>

#include "bootapp/netboot/tftp_client.h"
#include "fuzz_support.h"

namespace {

class PacketServer {
 public:
  PacketServer() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      __builtin_trap();
    port_ = ntohs(address.sin_port);
  }
  int port() const { return port_; }
  // Waits for the read request (acknowledgements of an earlier client may
  // still be queued), then sends the packets.
  void answer(std::vector<std::string> packets) {
    char buffer[1024];
    sockaddr_storage from{};
    socklen_t from_length = 0;
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 2000) <= 0) return;
      from_length = sizeof from;
      const ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, 0,
                                   reinterpret_cast<sockaddr*>(&from), &from_length);
      if (n >= 2 && buffer[0] == 0 && buffer[1] == 1) break;
    }
    packets.push_back(std::string("\0\5\0\0end\0", 8));
    for (const auto& packet : packets)
      (void)::sendto(fd_, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&from),
                     from_length);
    // Acknowledgements the client sent meanwhile are of no interest.
    while (::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT) >= 0) {
    }
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace

ZORV_FUZZ_TARGET({
  static PacketServer server;
  static zorv::fuzz::ScratchFile local("tftp.out");
  std::vector<std::string> packets;
  while (input.size() >= 2) {
    const size_t length =
        static_cast<unsigned char>(input[0]) << 8 | static_cast<unsigned char>(input[1]);
    input.remove_prefix(2);
    packets.emplace_back(input.substr(0, std::min(length, input.size())));
    input.remove_prefix(std::min(length, input.size()));
  }
  std::thread sender([&] { server.answer(std::move(packets)); });
  try {
    zorv::bootapp::tftp_fetch("127.0.0.1", server.port(), "pre.sh", local.path(), 1);
  } catch (...) {
    sender.join();
    throw;
  }
  sender.join();
})
