// The parts of a URL of the form "scheme://[userinfo@]host[:port]/path" as
// the pre-script fetch and the service-address entry need them: the port is
// found after the host, also when the host is an IPv6 literal in brackets.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zorv::bootapp {

struct UrlParts {
  std::string scheme;    // before "://"; empty without "://"
  std::string userinfo;  // before "@" in the authority
  std::string host;      // without brackets
  std::optional<int> port;
  std::string path;          // from the first "/" after the authority ("" when none)
  size_t authority_end = 0;  // offset in the URL just past the host and port
};

// Throws ValueError "Invalid port in URL '<url>'" for a port that is not a
// number from 0 to 65535, and "Invalid host in URL '<url>'" for an
// unterminated bracket.
UrlParts split_url(std::string_view url);

}  // namespace zorv::bootapp
