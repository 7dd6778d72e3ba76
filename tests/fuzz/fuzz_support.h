// Shared pieces of the libFuzzer targets. A target hands the input to one
// parser of outside input; the parser may refuse it only with an error of our
// family (ValueError, RuntimeError, ...). Anything else, a standard-library
// exception, a crash or a sanitizer report, is a finding.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "formats/text_codec.h"
#include "formats/text_file.h"
#include "foundation/errors.h"
#include "foundation/logging/levels.h"
#include "foundation/logging/logger.h"
#include "foundation/logging/secret_filter.h"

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

// The input read as the text-file family reads a file: decoded by its
// chain (UTF-8, UTF-16 with a byte-order mark, ISO-8859-1) and split into
// lines that keep their ends.
inline std::vector<std::string> file_lines(std::string_view input) {
  formats::TextLines lines;
  lines.assign_text(formats::decode_with_fallback(std::string(input)));
  return lines.to_vector();
}

// The first byte chooses among `n` modes; the rest is the input.
inline size_t take_mode(std::string_view& input, size_t n) {
  if (input.empty()) return 0;
  const size_t mode = static_cast<unsigned char>(input[0]) % n;
  input.remove_prefix(1);
  return mode;
}

// The input split at its first NUL byte: what comes before it and what
// comes after (empty when there is none).
inline std::string_view split_at_nul(std::string_view& input) {
  const size_t nul = input.find('\0');
  std::string_view head = input.substr(0, nul);
  input = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);
  return head;
}

// A directory of this process in /dev/shm (memory; several targets and
// jobs may run at once) for parsers that only read from a path, removed
// with everything in it when the process ends.
inline const std::string& scratch_dir() {
  static const struct Dir {
    Dir() : path("/dev/shm/zorv-fuzz-" + std::to_string(::getpid())) {
      std::filesystem::remove_all(path);
      std::filesystem::create_directories(path);
    }
    ~Dir() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
    std::string path;
  } dir;
  return dir.path;
}

// A file in the scratch directory, rewritten with `data` on each write.
class ScratchFile {
 public:
  explicit ScratchFile(const std::string& name) : path_(scratch_dir() + "/" + name) {}
  const std::string& write(std::string_view data) {
    std::ofstream(path_, std::ios::binary | std::ios::trunc)
        .write(data.data(), static_cast<std::streamsize>(data.size()));
    return path_;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Parsers that register secrets with the log filter would grow it with
// every input; each input starts from none.
inline void forget_secrets() { logging::secret_filter().clear_secrets(); }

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
