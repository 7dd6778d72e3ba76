#include "bootapp/netboot/tftp_client.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "foundation/errors.h"

namespace zorv::bootapp {

namespace {

constexpr uint16_t kRead = 1, kData = 3, kAck = 4, kError = 5;
constexpr size_t kBlockSize = 512;
constexpr int kResendMillis = 3000;

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

std::string packet(uint16_t opcode, std::string_view body) {
  std::string p;
  p += static_cast<char>(opcode >> 8);
  p += static_cast<char>(opcode & 0xff);
  p += body;
  return p;
}

std::string ack(uint16_t block) {
  std::string b;
  b += static_cast<char>(block >> 8);
  b += static_cast<char>(block & 0xff);
  return packet(kAck, b);
}

uint16_t u16(const char* p) {
  return static_cast<uint16_t>((static_cast<unsigned char>(p[0]) << 8) |
                               static_cast<unsigned char>(p[1]));
}

bool same_peer(const sockaddr_storage& a, socklen_t alen, const sockaddr_storage& b,
               socklen_t blen) {
  return alen == blen && std::memcmp(&a, &b, alen) == 0;
}

void write_all(int fd, const char* data, size_t size, const std::string& path) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      OSError::raise(errno, path);
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
}

}  // namespace

void tftp_fetch(const std::string& host, int port, const std::string& remote_file,
                const std::string& local_path, int timeout_seconds) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  if (int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0)
    throw OSError(fmt::format("Cannot resolve '{}': {}", host, gai_strerror(rc)));
  sockaddr_storage server{};
  socklen_t server_len = static_cast<socklen_t>(found->ai_addrlen);
  std::memcpy(&server, found->ai_addr, found->ai_addrlen);
  Fd sock(::socket(found->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  ::freeaddrinfo(found);
  if (sock.get() < 0) OSError::raise(errno);
  Fd out(::open(local_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (out.get() < 0) OSError::raise(errno, local_path);

  std::string last =
      packet(kRead, remote_file + std::string(1, '\0') + "octet" + std::string(1, '\0'));
  sockaddr_storage peer = server;  // the server's transfer port, once known
  socklen_t peer_len = server_len;
  bool peer_known = false;
  uint16_t expected = 1;
  auto send_last = [&] {
    if (::sendto(sock.get(), last.data(), last.size(), 0, reinterpret_cast<sockaddr*>(&peer),
                 peer_len) < 0)
      OSError::raise(errno);
  };
  send_last();
  using Clock = std::chrono::steady_clock;
  auto deadline = Clock::now() + std::chrono::seconds(timeout_seconds);
  char buffer[4 + kBlockSize + 64];
  for (;;) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0)
      throw RuntimeError(fmt::format("TFTP transfer timed out after {} seconds", timeout_seconds));
    pollfd p{sock.get(), POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left, kResendMillis)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      OSError::raise(errno);
    }
    if (ready == 0) {
      send_last();
      continue;
    }
    sockaddr_storage from{};
    socklen_t from_len = sizeof from;
    ssize_t n = ::recvfrom(sock.get(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from),
                           &from_len);
    if (n < 0) {
      if (errno == EINTR) continue;
      OSError::raise(errno);
    }
    if (n < 4) continue;
    if (peer_known && !same_peer(from, from_len, peer, peer_len)) {
      // Another sender: tell it so, keep the transfer (RFC 1350, error 5).
      std::string refuse = packet(kError, std::string("\0\5unknown transfer id\0", 22));
      (void)::sendto(sock.get(), refuse.data(), refuse.size(), 0,
                     reinterpret_cast<sockaddr*>(&from), from_len);
      continue;
    }
    uint16_t opcode = u16(buffer);
    if (opcode == kError) {
      std::string text(buffer + 4, static_cast<size_t>(n) - 4);
      text = text.substr(0, text.find('\0'));
      throw RuntimeError(fmt::format("TFTP error {}: {}", u16(buffer + 2), text));
    }
    if (opcode != kData) continue;
    if (!peer_known) {
      peer = from;
      peer_len = from_len;
      peer_known = true;
    }
    uint16_t block = u16(buffer + 2);
    if (block == expected) {
      size_t size = static_cast<size_t>(n) - 4;
      write_all(out.get(), buffer + 4, size, local_path);
      last = ack(block);
      send_last();
      deadline = Clock::now() + std::chrono::seconds(timeout_seconds);
      if (size < kBlockSize) break;
      expected = static_cast<uint16_t>(expected + 1);
    } else if (block == static_cast<uint16_t>(expected - 1)) {
      send_last();  // our acknowledgement got lost
    }
  }
  if (::fsync(out.get()) != 0) OSError::raise(errno, local_path);
}

}  // namespace zorv::bootapp
