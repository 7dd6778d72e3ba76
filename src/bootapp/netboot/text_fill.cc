#include "bootapp/netboot/text_fill.h"

#include "bootapp/netboot/translation.h"

namespace zorv::bootapp {

std::string translate_fill(std::string_view text, std::initializer_list<std::string> values) {
  std::string pattern = _(text);
  std::string out;
  auto next = values.begin();
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 's' &&
        next != values.end()) {
      out += *next++;
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

}  // namespace zorv::bootapp
