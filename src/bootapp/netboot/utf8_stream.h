// Decodes UTF-8 that arrives in pieces (program output read in small
// chunks): a character split between two chunks is completed with the next
// one instead of becoming two replacement characters. Invalid bytes become
// U+FFFD, one per maximal invalid sequence, as Python's "replace" does.
// One decoder per stream; not shared between threads.
#pragma once

#include <string>
#include <string_view>

namespace zorv::bootapp {

class Utf8StreamDecoder {
 public:
  // The text decoded so far; an incomplete character at the end is kept for
  // the next call, unless `final`.
  std::string decode(std::string_view chunk, bool final = false);

 private:
  std::string pending_;
};

}  // namespace zorv::bootapp
