#include "foundation/legacy/general.h"

#include <fcntl.h>
#include <netdb.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include "foundation/common/time_stamps.h"
#include "foundation/errors.h"
#include "foundation/force/force.h"
#include "foundation/logging/logger.h"
#include "foundation/process/environment.h"

namespace zorv::legacy {

namespace {

logging::Logger& logger() { return logging::get_logger("zorv.general"); }

std::atomic<CommandRunner> g_remove_fallback{nullptr};

// An FQDN by the identifier validators' rule, or nothing.
std::optional<std::string> as_fqdn(const std::string& text) {
  try {
    return forceFqdn(Value(text));
  } catch (const ValueError&) {
    return std::nullopt;
  }
}

// The resolver's fully qualified name of `name`, as the scripting language's
// socket.getfqdn finds it: the first of the host's names with a point, else
// its primary name; the name itself when the look-up fails.
std::string resolver_fqdn(std::string name) {
  if (name.empty() || name == "0.0.0.0") {
    char buf[256] = {};
    if (gethostname(buf, sizeof buf - 1) == 0) name = buf;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &res) != 0 || !res) return name;
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> guard(res, &freeaddrinfo);
  const void* addr = nullptr;
  socklen_t len = 0;
  if (res->ai_family == AF_INET) {
    addr = &reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
    len = sizeof(in_addr);
  } else if (res->ai_family == AF_INET6) {
    addr = &reinterpret_cast<sockaddr_in6*>(res->ai_addr)->sin6_addr;
    len = sizeof(in6_addr);
  } else {
    return name;
  }
  hostent entry{}, *result = nullptr;
  std::vector<char> buf(16384);
  int herr = 0;
  if (gethostbyaddr_r(addr, len, res->ai_family, &entry, buf.data(), buf.size(), &result, &herr) !=
          0 ||
      !result)
    return name;
  std::vector<std::string> names{result->h_name ? result->h_name : ""};
  for (char** a = result->h_aliases; a && *a; ++a) names.emplace_back(*a);
  for (const auto& n : names)
    if (n.find('.') != std::string::npos) return n;
  return names.front();
}

}  // namespace

std::string md5sum(const std::string& filename) {
  int fd = open(filename.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) OSError::raise(errno, filename);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr);
  std::string block(524288, '\0');
  while (true) {
    ssize_t n = read(fd, block.data(), block.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      close(fd);
      OSError::raise(err, filename);
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), block.data(), static_cast<size_t>(n));
  }
  close(fd);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &size);
  return common::to_hex(std::string_view(reinterpret_cast<char*>(digest), size));
}

std::string randomString(int64_t length, std::string_view characters) {
  if (length <= 0) return {};
  std::vector<std::string> alphabet;
  for (size_t i = 0; i < utf8_length(characters); ++i)
    alphabet.push_back(utf8_substr(characters, i, 1));
  if (alphabet.empty()) throw ValueError("Cannot choose from an empty sequence");
  // Rejection sampling keeps every character equally likely.
  const uint32_t n = static_cast<uint32_t>(alphabet.size());
  const uint32_t limit = UINT32_MAX - UINT32_MAX % n;
  std::string out;
  int64_t produced = 0;
  while (produced < length) {
    std::string random = common::secure_random_bytes(
        4 * static_cast<size_t>(std::min<int64_t>(length - produced + 8, 4096)));
    for (size_t i = 0; i + 4 <= random.size() && produced < length; i += 4) {
      uint32_t r;
      std::memcpy(&r, random.data() + i, 4);
      if (r >= limit) continue;
      out += alphabet[r % n];
      ++produced;
    }
  }
  return out;
}

std::string getfqdn(std::string_view name) {
  if (!name.empty()) return forceFqdn(Value(resolver_fqdn(std::string(name))));
  for (const char* var : {"ZORV_HOST_ID", "ZORV_HOSTNAME"}) {
    if (auto value = get_environment_variable(var))
      if (auto fqdn = as_fqdn(*value)) return *fqdn;
  }
  return forceFqdn(Value(resolver_fqdn("")));
}

void set_remove_directory_fallback(CommandRunner runner) { g_remove_fallback.store(runner); }

void removeDirectory(const std::string& directory) {
  logger().debug("Removing directory: {}", directory);
  struct stat st;
  if (lstat(directory.c_str(), &st) != 0) OSError::raise(errno, directory);
  if (S_ISLNK(st.st_mode)) throw OSError("Cannot call rmtree on a symbolic link");
  std::error_code ec;
  std::filesystem::remove_all(directory, ec);
  if (!ec) return;
  // A name the file system cannot represent in its encoding.
  if (ec.value() == EILSEQ) {
    if (CommandRunner runner = g_remove_fallback.load()) {
      logger().info(
          "Client data directory seems to contain filenames with unicode characters. Trying "
          "fallback.");
      runner({"rm", "-rf", directory});
      return;
    }
  }
  OSError::raise(ec.value(), directory);
}

}  // namespace zorv::legacy
