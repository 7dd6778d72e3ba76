// The flow's "%s" texts: translated first, then each "%s" filled with the
// next value in turn (the catalog keeps the placeholders).
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace zorv::bootapp {

std::string translate_fill(std::string_view text, std::initializer_list<std::string> values);

}  // namespace zorv::bootapp
