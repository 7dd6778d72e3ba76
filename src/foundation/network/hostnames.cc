// The FQDN and the names this host is known by.
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "foundation/child_process.h"
#include "foundation/errors.h"
#include "foundation/internal/text_file.h"
#include "foundation/logging/logger.h"
#include "foundation/network/network_info.h"
#include "foundation/system_facts/platform.h"
#include "foundation/value.h"

namespace zorv {

namespace {

logging::Logger& log() { return logging::get_logger("zorvcommon.general"); }

// The host-id pattern of the validators (a trailing line break is refused).
constexpr const char* kFqdnPattern =
    R"(^[a-z0-9][a-z0-9\-]{0,63}\.((\w+\-+)|(\w+\.))*\w{1,63}\.\w{2,16}\.?$)";

pcre2_code* fqdn_code() {
  static pcre2_code* code = [] {
    int error = 0;
    PCRE2_SIZE offset = 0;
    auto* c = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kFqdnPattern), PCRE2_ZERO_TERMINATED,
                            PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY, &error, &offset, nullptr);
    return c;
  }();
  return code;
}

std::string lower_text(std::string_view text) {
  // Names here are ASCII in practice; other letters keep their case, which
  // the pattern then judges.
  return internal::lower_ascii(text);
}

struct Lookup {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  std::optional<HostEntry> entry;
  std::exception_ptr error;
};

HostEntry reverse_lookup(const std::string& address) {
  auto parsed = IpAddress::parse(address);
  if (!parsed) {
    throw OSError(EAI_NONAME, "Name or service not known");
  }
  hostent result {};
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
    hostent result {};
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
    return validate_fqdn(lower_text(fqdn));
  } catch (const std::exception& e) {
    log().debug("Failed to get FQDN of '{}' from the resolver: {}", name, e.what());
    throw;
  }
}

}  // namespace

bool is_valid_fqdn(std::string_view name) {
  auto* code = fqdn_code();
  if (code == nullptr) return false;
  std::unique_ptr<pcre2_match_data, void (*)(pcre2_match_data*)> match(
      pcre2_match_data_create_from_pattern(code, nullptr), pcre2_match_data_free);
  int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(name.data()), name.size(), 0, 0,
                       match.get(), nullptr);
  return rc >= 0;
}

std::string validate_fqdn(std::string_view name) {
  std::string lowered = lower_text(name);
  if (!is_valid_fqdn(lowered)) throw ValueError(fmt::format("Bad fqdn: {}", Value(name).repr()));
  if (!lowered.empty() && lowered.back() == '.') lowered.pop_back();
  return lowered;
}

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
    std::lock_guard lock(lookup->mutex);
    lookup->entry = std::move(entry);
    lookup->error = error;
    lookup->finished = true;
    lookup->done.notify_all();
  }).detach();
  std::unique_lock lock(lookup->mutex);
  bool finished = lookup->done.wait_for(lock, std::chrono::duration<double>(timeout),
                                        [&] { return lookup->finished; });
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
      internal::check_utf8(result.out);
      std::string out(internal::strip(result.out));
      log().debug("hostname -f returned: {} (exit code {})", out, result.exit_code);
      if (result.exit_code == 0) return validate_fqdn(out);
    } catch (const std::exception& e) {
      log().debug("Failed to get FQDN by running hostname -f: {}", e.what());
    }
  }
  for (const auto& name : get_hostnames()) {
    if (name.find('.') == std::string::npos) continue;
    try {
      return validate_fqdn(name);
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
