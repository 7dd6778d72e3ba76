// The member check of archive extraction over a tar or cpio stream, fed in
// pieces of varying size as a pipe delivers them.
#include <algorithm>

#include "formats/member_check.h"
#include "fuzz_support.h"

ZORV_FUZZ_TARGET({
  namespace i = zorv::formats::internal;
  const size_t mode = zorv::fuzz::take_mode(input, 2);
  i::MemberCheck check(mode == 0 ? i::MemberCheck::Format::kTar : i::MemberCheck::Format::kCpio);
  const std::string_view stream = input;
  std::string out;
  size_t piece = 1;
  // What goes on to the tool is the stream itself, never altered, never more.
  auto passed_unchanged = [&] {
    if (out.size() > stream.size() || stream.substr(0, out.size()) != out) __builtin_trap();
  };
  try {
    while (!input.empty()) {
      const size_t n = std::min(piece, input.size());
      check.feed(input.substr(0, n), out);
      input.remove_prefix(n);
      piece = piece * 7 % 4099 + 1;
    }
    check.finish();
  } catch (const zorv::Exception&) {
    passed_unchanged();
    throw;
  }
  passed_unchanged();
})
