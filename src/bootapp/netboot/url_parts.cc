#include "bootapp/netboot/url_parts.h"

#include <fmt/format.h>

#include "foundation/errors.h"

namespace zorv::bootapp {

UrlParts split_url(std::string_view url) {
  UrlParts parts;
  size_t start = 0;
  if (size_t colon = url.find("://"); colon != std::string_view::npos) {
    parts.scheme = std::string(url.substr(0, colon));
    start = colon + 3;
  }
  size_t end = url.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = url.size();
  std::string_view authority = url.substr(start, end - start);
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    parts.userinfo = std::string(authority.substr(0, at));
    authority.remove_prefix(at + 1);
  }
  std::string_view port_text;
  bool has_port = false;
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos)
      throw ValueError(fmt::format("Invalid host in URL '{}'", url));
    parts.host = std::string(authority.substr(1, close - 1));
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') throw ValueError(fmt::format("Invalid host in URL '{}'", url));
      port_text = rest.substr(1);
      has_port = true;
    }
  } else if (size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    parts.host = std::string(authority.substr(0, colon));
    port_text = authority.substr(colon + 1);
    has_port = true;
  } else {
    parts.host = std::string(authority);
  }
  if (has_port && !port_text.empty()) {
    int port = 0;
    for (char c : port_text) {
      if (c < '0' || c > '9' || port > 65535)
        throw ValueError(fmt::format("Invalid port in URL '{}'", url));
      port = port * 10 + (c - '0');
    }
    if (port > 65535) throw ValueError(fmt::format("Invalid port in URL '{}'", url));
    parts.port = port;
  }
  parts.path = std::string(url.substr(end));
  parts.authority_end = end;
  return parts;
}

}  // namespace zorv::bootapp
