#include "bootapp/personality.h"

#include <algorithm>
#include <cctype>

namespace zorv::bootapp {

std::string normalized_program_name(std::string_view argv0) {
  size_t slash = argv0.rfind('/');
  std::string_view base = slash == std::string_view::npos ? argv0 : argv0.substr(slash + 1);
  size_t dot = base.rfind('.');
  // A leading dot starts a hidden name, not an extension.
  if (dot != std::string_view::npos && dot > 0) base = base.substr(0, dot);
  std::string name;
  name.reserve(base.size());
  for (char c : base) {
    if (c == '-') continue;
    name.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return name;
}

Personality personality_of(std::string_view argv0) {
  std::string name = normalized_program_name(argv0);
  if (name == "pelkin") return Personality::kPelkin;
  if (name == "zorvbootdebug") return Personality::kZorvbootdebug;
  return Personality::kNetboot;
}

}  // namespace zorv::bootapp
