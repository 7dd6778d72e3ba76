// The FQDN and the names this host is known by.
#include <fmt/format.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "foundation/errors.h"
#include "foundation/force/force.h"
#include "foundation/logging/logger.h"
#include "foundation/network/network_info.h"
#include "foundation/process/child_process.h"
#include "foundation/system_facts/platform.h"
#include "foundation/text/ascii.h"
#include "foundation/text/text_file.h"
#include "foundation/text/utf8.h"
#include "foundation/threads/mutex.h"
#include "foundation/value.h"

namespace zorv {

namespace {

logging::Logger& log() { return logging::get_logger("zorvcommon.general"); }

struct Lookup {
  Mutex mutex;
  std::condition_variable done;
  bool finished ZORV_GUARDED_BY(mutex) = false;
  std::optional<HostEntry> entry ZORV_GUARDED_BY(mutex);
  std::exception_ptr error ZORV_GUARDED_BY(mutex);
};

HostEntry reverse_lookup(const std::string& address) {
  auto parsed = IpAddress::parse(address);
  if (!parsed) {
    throw OSError(EAI_NONAME, "Name or service not known");
  }
  hostent result{};
  hostent* found = nullptr;
  std::vector<char> buffer(8192);
  int h_error = 0;
  int af = parsed->family == kFamilyInet ? AF_INET : AF_INET6;
  int len = parsed->family == kFamilyInet ? 4 : 16;
  while (::gethostbyaddr_r(parsed->bytes.data(), len, af, &result, buffer.data(), buffer.size(),
                           &found, &h_error) == ERANGE &&
         buffer.size() < (1u << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr) {
    throw OSError(1, h_error == HOST_NOT_FOUND ? "Unknown host" : "Host name lookup failure");
  }
  HostEntry entry;
  entry.hostname = found->h_name ? found->h_name : "";
  for (char** a = found->h_aliases; a && *a; ++a) entry.aliases.emplace_back(*a);
  for (char** a = found->h_addr_list; a && *a; ++a) {
    IpAddress ip;
    ip.family = parsed->family;
    std::memcpy(ip.bytes.data(), *a, len);
    entry.addresses.push_back(ip.compressed());
  }
  return entry;
}

// Step one of the FQDN: the host name's canonical name through the resolver.
std::string resolver_fqdn() {
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) OSError::raise(errno);
  std::string name = host;
  try {
    hostent result{};
    hostent* found = nullptr;
    std::vector<char> buffer(8192);
    int h_error = 0;
    ::gethostbyname_r(host, &result, buffer.data(), buffer.size(), &found, &h_error);
    std::string fqdn = name;
    if (found != nullptr) {
      std::vector<std::string> candidates{found->h_name ? found->h_name : ""};
      for (char** a = found->h_aliases; a && *a; ++a) candidates.emplace_back(*a);
      for (const auto& c : candidates) {
        if (c.find('.') != std::string::npos) {
          fqdn = c;
          break;
        }
      }
    }
    return forceFqdn(Value(fqdn));
  } catch (const std::exception& e) {
    log().debug("Failed to get FQDN of '{}' from the resolver: {}", name, e.what());
    throw;
  }
}

}  // namespace

HostEntry _gethostbyaddr_with_timeout(const std::string& address, double timeout) {
  auto lookup = std::make_shared<Lookup>();
  // The worker owns its share of the state: a late answer lands there and is
  // dropped with it.
  std::thread([lookup, address] {
    std::optional<HostEntry> entry;
    std::exception_ptr error;
    try {
      entry = reverse_lookup(address);
    } catch (...) {
      error = std::current_exception();
    }
    MutexLock lock(lookup->mutex);
    lookup->entry = std::move(entry);
    lookup->error = error;
    lookup->finished = true;
    lookup->done.notify_all();
  }).detach();
  UniqueLock lock(lookup->mutex);
  bool finished = lock.wait_for(lookup->done, std::chrono::duration<double>(timeout),
                                [&]() ZORV_REQUIRES(lookup->mutex) { return lookup->finished; });
  if (!finished) {
    throw TimeoutError(fmt::format("DNS lookup for {} timed out after {} seconds", address,
                                   Value(timeout).repr()));
  }
  if (lookup->error) std::rethrow_exception(lookup->error);
  return *lookup->entry;
}

std::string get_fqdn() {
  try {
    return resolver_fqdn();
  } catch (const std::exception&) {
    // Logged in resolver_fqdn.
  }
  if (is_posix()) {
    log().debug("Trying to get FQDN by running hostname -f");
    try {
      ChildOptions options;
      options.timeout = 0.1;
      ChildResult result = run_child({"hostname", "-f"}, options);
      if (result.timed_out) {
        throw TimeoutError("Command '['hostname', '-f']' timed out after 0.1 seconds");
      }
      check_utf8(result.out);
      std::string out(ascii_strip(result.out));
      log().debug("hostname -f returned: {} (exit code {})", out, result.exit_code);
      if (result.exit_code == 0) return forceFqdn(Value(out));
    } catch (const std::exception& e) {
      log().debug("Failed to get FQDN by running hostname -f: {}", e.what());
    }
  }
  for (const auto& name : get_hostnames()) {
    if (name.find('.') == std::string::npos) continue;
    try {
      return forceFqdn(Value(name));
    } catch (const ValueError&) {
    }
  }
  throw RuntimeError("Failed to get FQDN");
}

std::string get_domain() {
  std::string fqdn = get_fqdn();
  auto dot = fqdn.find('.');
  return dot == std::string::npos ? std::string() : fqdn.substr(dot + 1);
}

std::set<std::string> get_hostnames() {
  std::set<std::string> names{"localhost", "ip6-loopback", "ip6-localhost"};
  try {
    names.insert(resolver_fqdn());
  } catch (const std::exception& e) {
    log().info("Failed to get fqdn: {}", e.what());
  }
  std::vector<NetworkInterface> interfaces;
  try {
    interfaces = get_network_info(false).interfaces;
  } catch (const std::exception& e) {
    log().info("Failed to get network interfaces: {}", e.what());
  }
  for (const auto& entry : interfaces) {
    std::string address = entry.address.compressed();
    try {
      HostEntry host = _gethostbyaddr_with_timeout(address, 0.1);
      if (host.hostname != address) {
        names.insert(host.hostname);
        names.insert(host.aliases.begin(), host.aliases.end());
      }
    } catch (const std::exception& e) {
      log().info("No hostname for {}: {}", address, e.what());
    }
  }
  return names;
}

}  // namespace zorv
