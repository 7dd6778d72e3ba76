// Shared pieces of the libFuzzer targets. A target hands the input to one
// parser of outside input; the parser may refuse it only with an error of our
// family (ValueError, RuntimeError, ...). Anything else, a standard-library
// exception, a crash or a sanitizer report, is a finding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/errors.h"
#include "foundation/logging/levels.h"
#include "foundation/logging/logger.h"

namespace zorv::fuzz {

// The input's lines without their line feeds.
inline std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The first byte chooses among `n` modes; the rest is the input.
inline size_t take_mode(std::string_view& input, size_t n) {
  if (input.empty()) return 0;
  const size_t mode = static_cast<unsigned char>(input[0]) % n;
  input.remove_prefix(1);
  return mode;
}

inline void quiet_logging() {
  static const bool done = [] {
    logging::get_logger().set_level(logging::NONE);
    return true;
  }();
  (void)done;
}

}  // namespace zorv::fuzz

// Defines the entry point: the body sees `input` (std::string_view).
#define ZORV_FUZZ_TARGET(...)                                               \
  extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { \
    std::string_view input(reinterpret_cast<const char*>(data), size);      \
    ::zorv::fuzz::quiet_logging();                                          \
    try {                                                                   \
      __VA_ARGS__                                                           \
    } catch (const ::zorv::Exception&) {                                    \
    }                                                                       \
    return 0;                                                               \
  }
