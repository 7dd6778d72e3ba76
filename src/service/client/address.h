// Service addresses: normalisation to "https://[user@]host:port" plus path,
// the local-address test and the per-service CA trust file path.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace zorv::service {

inline constexpr int kDefaultPort = 4447;
inline constexpr int kZorvclientdPort = 4441;

// The parts of one address text.
struct ServiceAddress {
  std::string base;  // "https://" + user part + host + ":" + port
  std::string path;  // "" or "/" + path without leading and trailing "/"
  std::string user;  // from "user[:password]@", empty when none
  std::string password;
  bool has_user_part = false;
  std::string host;  // as written; IPv6 in full form inside "[" and "]"
  int port = kDefaultPort;
};

// Throws ValueError "Protocol {scheme} not supported" and for a port that is
// not a number.
ServiceAddress parse_service_address(std::string_view address);
// (base URL, path) of `address`.
std::pair<std::string, std::string> normalize_service_address(std::string_view address);
// `url` without its "user[:password]@" part.
std::string strip_user_part(std::string_view url);

// True when the host of `address` is a loopback name or address, an address
// of one of this host's interfaces, or a name that resolves only to such
// addresses. Remembered per address text. ValueError "Invalid service
// address: {address}" without a host.
bool is_local_address(std::string_view address);
// "~/.config/zorv/services/<host>_<port>/ca-certs.pem". Remembered.
std::string get_ca_cert_file_path(std::string_view address);
// Forgets the remembered answers of the two functions above (tests).
void reset_address_caches();

}  // namespace zorv::service
