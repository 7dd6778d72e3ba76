// The file patcher ("pelkin"): fills "{{ key }}" and "#@key*#" placeholders
// in one text file with key=value parameters from a parameter file and the
// kernel command line, keeping the file's encoding and line ends.
// Single-threaded; logs through the logger "pelkin".
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/value.h"

namespace zorv::bootapp::pelkin {

// Parameters in first-seen key order; keys compare exactly.
class Params {
 public:
  void set(const std::string& key, std::string value);
  const std::string* find(std::string_view key) const;
  const std::vector<std::pair<std::string, std::string>>& items() const { return items_; }

 private:
  std::vector<std::pair<std::string, std::string>> items_;
};

// Backslash escapes of a parameter value decoded as the scripting language's
// escape_decode does, the result read as UTF-8. Returns nullopt and sets
// `error` when the escapes or the resulting bytes are invalid.
std::optional<std::string> escape_decode(std::string_view value, std::string* error = nullptr);

// Parameters of a key=value file (UTF-8, undecodable bytes replaced).
// Throws OSError when the file cannot be read.
Params get_params_from_file(const std::string& path);

// The parameter map of one run: kernel parameters (when `kernel` is given)
// overlaid by those of the parameter file. Registers secret values.
Params collect_params(const std::optional<std::string>& params_file, const Map* kernel);

// A file's text and the encoding that read it: "cp1250", "utf-8", "utf-16"
// or "utf-8-replace".
struct DecodedText {
  std::string text;
  std::string encoding;
};
DecodedText decode_file_text(std::string_view data, std::string_view file_name);
// Throws ValueError when the text holds a character the encoding lacks.
std::string encode_file_text(std::string_view text, std::string_view encoding);

// Every line patched and ended as the file is written back.
std::string patch_text(std::string_view text, const Params& params, std::string_view file_name);

// Patches `path` in place: read, patch, then write through a temporary file
// in the same directory renamed over it (mode and owner kept), so a failed
// encoding leaves the file untouched. Throws OSError or ValueError.
void patch_file(const std::string& path, const Params& params);
// With the parameters of the given sources (the kernel's from "/proc/cmdline").
void patch_file(const std::string& path, const std::optional<std::string>& params_file,
                bool kernel_params);

// At most this many replacements per line: a value that leads back to its
// own placeholder would otherwise grow the line without end.
inline constexpr int kMaxReplacementsPerLine = 1000;
// And at most this much work per file, in bytes read, written and moved by
// the searches and replacements: kPatchWorkBase plus kPatchWorkPerByte for
// each byte of the file's text (counted up to kPatchWorkSizeCap). Ordinary
// files use a small part of it; a line whose values grow it each round
// stops, as at the replacement bound, with its text as it stands.
inline constexpr size_t kPatchWorkBase = size_t{64} << 20;
inline constexpr size_t kPatchWorkPerByte = 256;
inline constexpr size_t kPatchWorkSizeCap = size_t{64} << 20;

}  // namespace zorv::bootapp::pelkin
