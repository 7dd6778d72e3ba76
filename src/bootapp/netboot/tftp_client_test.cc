#include "bootapp/netboot/tftp_client.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "foundation/errors.h"
#include "foundation/test_support/temp_tree.h"

namespace zorv::bootapp {
namespace {

int free_udp_port() {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// tftp-hpa's server on loopback, serving `root`.
class TftpServer {
 public:
  explicit TftpServer(const std::string& root) : port_(free_udp_port()) {
    pid_ = ::fork();
    if (pid_ == 0) {
      std::string address = "127.0.0.1:" + std::to_string(port_);
      ::execlp("in.tftpd", "in.tftpd", "--foreground", "--address", address.c_str(), "--secure",
               "--user", "root", root.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  ~TftpServer() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  int port() const { return port_; }

 private:
  int port_;
  pid_t pid_ = -1;
};

bool have_server() { return ::access("/usr/sbin/in.tftpd", X_OK) == 0 && ::geteuid() == 0; }

TEST(TftpFetchTest, FetchesFilesOfEverySizeFromARealServer) {
  if (!have_server()) GTEST_SKIP() << "in.tftpd (tftpd-hpa) and root needed";
  test_support::TempTree tree;
  std::string partial(1300, 'x');
  for (size_t i = 0; i < partial.size(); ++i) partial[i] = static_cast<char>('a' + i % 26);
  const std::string whole(1024, 'y');  // ends with an empty block
  tree.write("srv/dir/partial", partial);
  tree.write("srv/dir/whole", whole);
  tree.write("srv/empty", "");
  TftpServer server(tree.path("srv"));
  struct Case {
    const char* remote;
    const std::string* want;
  };
  const std::string empty;
  for (const Case& c :
       {Case{"dir/partial", &partial}, Case{"dir/whole", &whole}, Case{"empty", &empty}}) {
    SCOPED_TRACE(c.remote);
    tftp_fetch("127.0.0.1", server.port(), c.remote, tree.path("out"), 5);
    EXPECT_EQ(tree.read("out"), *c.want);
  }
  try {
    tftp_fetch("127.0.0.1", server.port(), "dir/missing", tree.path("out"), 5);
    FAIL() << "no error";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(std::string(e.what()), "TFTP error 1: File not found");
  }
}

TEST(TftpFetchTest, SilentServerTimesOut) {
  test_support::TempTree tree;
  try {
    tftp_fetch("127.0.0.1", free_udp_port(), "file", tree.path("out"), 1);
    FAIL() << "no error";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(std::string(e.what()), "TFTP transfer timed out after 1 seconds");
  }
}

}  // namespace
}  // namespace zorv::bootapp
