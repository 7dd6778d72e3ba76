#include "foundation/common/placeholders.h"

#include "foundation/network/ip_address.h"

namespace zorv::common {

std::string replace_placeholders(std::string_view input_string, const Map& placeholders) {
  std::string text(input_string);
  for (const auto& [placeholder, replacement] : placeholders) {
    if (placeholder.empty()) continue;
    std::string with = replacement.str();
    std::string out;
    size_t pos = 0;
    for (size_t hit; (hit = text.find(placeholder, pos)) != std::string::npos;
         pos = hit + placeholder.size()) {
      out.append(text, pos, hit - pos);
      out += with;
    }
    out.append(text, pos);
    text = std::move(out);
  }
  return text;
}

bool ip_address_in_network(std::string_view address, std::string_view network) {
  IpAddress addr = ip_address(address);
  if (auto v4 = addr.ipv4_mapped()) addr = *v4;
  return ip_network(network).contains(addr);
}

}  // namespace zorv::common
