#include "bootapp/pelkin/pelkin.h"

#include <algorithm>
#include <array>

#include "formats/text_codec.h"
#include "foundation/errors.h"
#include "foundation/force/force.h"
#include "foundation/logging/logger.h"
#include "foundation/logging/secret_filter.h"
#include "foundation/system_facts/kernel.h"
#include "foundation/text/ascii.h"
#include "foundation/text/pattern.h"
#include "foundation/text/text_file.h"
#include "foundation/text/unicode.h"
#include "windows/legacy/legacy_files.h"

namespace zorv::bootapp::pelkin {

namespace {

logging::Logger& log() { return logging::get_logger("pelkin"); }

constexpr std::string_view kMasked = "***secret***";

bool is_octal(char c) { return c >= '0' && c <= '7'; }

int hex_value(char c) {
  if (ascii_isdigit(c)) return c - '0';
  return ascii_tolower(c) - 'a' + 10;
}

// Python's str.rstrip().
std::string_view rstrip(std::string_view text) {
  std::string_view stripped = unicode_strip(text);
  if (stripped.empty()) return {};
  return text.substr(0, static_cast<size_t>(stripped.data() - text.data()) + stripped.size());
}

// Without regard to case: kernel keys arrive lower-cased, while parameter
// files, product properties and console input spell keys as they like
// ("ProductKey"), and a value shown by mistake cannot be taken back.
bool is_secret_key(std::string_view key) {
  const std::string lower = unicode_lower(key);
  return lower == "client_key" || lower == "pckey" || lower == "productkey" ||
         lower.find("password") != std::string::npos ||
         lower.find("passphrase") != std::string::npos || lower.find("secret") != std::string::npos;
}

struct Placeholder {
  size_t begin;
  size_t end;
  std::string key;
};

// The searches below find the rightmost placeholder that starts at or before
// `last` and add the bytes they read to `scanned`. After a replacement the
// next placeholder starts at the latest on the value's last byte (text right
// of it held none before and still holds none), so a line is searched from
// there instead of from its end, and patching it stays near linear.

// "{{ key }}": the rightmost opening braces that a closing pair follows.
// Once an opening has no closing after it, none to its right has, and the
// openings left of it only need a closing before it.
std::optional<Placeholder> last_new_style(std::string_view line, size_t last, size_t& scanned) {
  size_t limit = line.size();  // where a closing pair may end at the latest
  size_t from = std::min(last, line.size());
  for (;;) {
    const size_t pos = line.rfind("{{", from);
    scanned += from - (pos == std::string_view::npos ? 0 : pos);
    if (pos == std::string_view::npos) return std::nullopt;
    const size_t close = line.substr(0, limit).find("}}", pos + 2);
    scanned += (close == std::string_view::npos ? limit : close + 2) - std::min(limit, pos + 2);
    if (close != std::string_view::npos)
      return Placeholder{pos, close + 2,
                         std::string(unicode_strip(line.substr(pos + 2, close - pos - 2)))};
    if (pos == 0) return std::nullopt;
    limit = pos + 3;
    from = pos - 1;
  }
}

// "#@key*##": the rightmost "#@" that starts a whole placeholder. Key and
// stars hold no "#", so a candidate can only end in the first run of "#"
// after it: each candidate is matched on its own stretch up to that "#",
// which ends where the next candidate to its right begins at the latest.
std::optional<Placeholder> last_old_style(std::string_view line, size_t last, size_t& scanned) {
  static const Pattern pattern(R"(#@(\w+)\**#)");
  size_t from = std::min(last, line.size());
  for (;;) {
    const size_t pos = line.rfind("#@", from);
    scanned += from - (pos == std::string_view::npos ? 0 : pos);
    if (pos == std::string_view::npos) return std::nullopt;
    const size_t hash = line.find('#', pos + 2);
    scanned += (hash == std::string_view::npos ? line.size() : hash) - std::min(line.size(), pos);
    // No key at all (runs like "#@#@") is decided without the pattern.
    if (hash != std::string_view::npos && hash != pos + 2) {
      if (auto groups = pattern.match(line.substr(pos, hash + 1 - pos))) {
        size_t end = line.find_first_not_of('#', hash);
        if (end == std::string_view::npos) end = line.size();
        scanned += end - hash;
        return Placeholder{pos, end, std::string(*(*groups)[1])};
      }
    }
    if (pos == 0) return std::nullopt;
    from = pos - 1;
  }
}

// The work left for one file's placeholders, in bytes: what the searches
// read and what the replacements write and move. Values that lead back to
// their own placeholder, or that grow the line with each round, end here
// instead of running for hours or filling the memory.
class PatchWork {
 public:
  explicit PatchWork(size_t text_size)
      : left_(kPatchWorkBase + kPatchWorkPerByte * std::min(text_size, kPatchWorkSizeCap)) {}
  void spend(size_t bytes) { left_ -= std::min(left_, bytes); }
  [[nodiscard]] bool affords(size_t bytes) const { return bytes <= left_; }

 private:
  size_t left_;
};

std::string patch_line(std::string line, const Params& params, std::string_view file_name,
                       PatchWork& work) {
  int replacements = 0;
  for (auto find : {last_new_style, last_old_style}) {
    size_t last = line.size();
    for (;;) {
      size_t scanned = 0;
      auto placeholder = find(line, last, scanned);
      work.spend(scanned);
      if (!placeholder) break;
      const std::string* value = params.find(placeholder->key);
      if (!value) {
        log().error("Cannot patch placeholder '{}' in file '{}': param not defined",
                    placeholder->key, file_name);
        break;
      }
      // The value is written and the rest of the line moved behind it.
      const size_t cost = value->size() + (line.size() - placeholder->end);
      if (replacements == kMaxReplacementsPerLine || !work.affords(cost)) {
        log().error(
            "Cannot patch placeholder '{}' in file '{}': more than {} replacements in "
            "one line, or more work than the file allows, the values refer to each other; "
            "line left as it is",
            placeholder->key, file_name, kMaxReplacementsPerLine);
        return line;
      }
      log().notice("Patching placeholder '{}' in file '{}'", placeholder->key, file_name);
      line.replace(placeholder->begin, placeholder->end - placeholder->begin, *value);
      work.spend(cost);
      ++replacements;
      // An empty value leaves nothing of its own: the next placeholder may
      // start just before it.
      last = placeholder->begin + std::max<size_t>(value->size(), 1) - 1;
    }
  }
  return line;
}

}  // namespace

void Params::set(const std::string& key, std::string value) {
  for (auto& [k, v] : items_) {
    if (k == key) {
      v = std::move(value);
      return;
    }
  }
  items_.emplace_back(key, std::move(value));
}

const std::string* Params::find(std::string_view key) const {
  for (const auto& [k, v] : items_)
    if (k == key) return &v;
  return nullptr;
}

std::optional<std::string> escape_decode(std::string_view value, std::string* error) {
  std::string bytes;
  bytes.reserve(value.size());
  auto fail = [&](std::string message) -> std::optional<std::string> {
    if (error) *error = std::move(message);
    return std::nullopt;
  };
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c != '\\') {
      bytes += c;
      continue;
    }
    if (i + 1 == value.size()) return fail("Trailing \\ in string");
    char e = value[++i];
    switch (e) {
      case '\n':
        break;
      case '\\':
      case '\'':
      case '"':
        bytes += e;
        break;
      case 'a':
        bytes += '\a';
        break;
      case 'b':
        bytes += '\b';
        break;
      case 'f':
        bytes += '\f';
        break;
      case 'n':
        bytes += '\n';
        break;
      case 'r':
        bytes += '\r';
        break;
      case 't':
        bytes += '\t';
        break;
      case 'v':
        bytes += '\v';
        break;
      case 'x':
        if (i + 2 < value.size() && ascii_isxdigit(value[i + 1]) && ascii_isxdigit(value[i + 2])) {
          bytes += static_cast<char>(hex_value(value[i + 1]) * 16 + hex_value(value[i + 2]));
          i += 2;
          break;
        }
        return fail("invalid \\x escape at position " + std::to_string(i - 1));
      default:
        if (is_octal(e)) {
          int code = e - '0';
          for (int n = 0; n < 2 && i + 1 < value.size() && is_octal(value[i + 1]); ++n)
            code = code * 8 + (value[++i] - '0');
          bytes += static_cast<char>(code & 0xFF);
        } else {
          bytes += '\\';
          bytes += e;
        }
    }
  }
  try {
    return formats::decode_text(bytes, "utf-8", formats::CodecErrors::kStrict);
  } catch (const Exception& e) {
    return fail(e.what());
  }
}

Params get_params_from_file(const std::string& path) {
  std::string text =
      formats::decode_text(internal::read_file(path), "utf-8", formats::CodecErrors::kReplace);
  Params params;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    std::string_view line = unicode_strip(std::string_view(text).substr(start, end - start));
    start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      params.set(std::string(line), "");
      continue;
    }
    std::string key(unicode_strip(line.substr(0, eq)));
    std::string_view raw = line.substr(eq + 1);
    std::string error;
    std::optional<std::string> decoded = escape_decode(raw, &error);
    if (!decoded) {
      log().warning("Failed to escape decode '{}': {}", raw, error);
      decoded = std::string(raw);
    }
    params.set(key, std::string(unicode_strip(*decoded)));
  }
  return params;
}

Params collect_params(const std::optional<std::string>& params_file, const Map* kernel) {
  Params params;
  if (kernel) {
    log().notice("Getting params from kernel commandline");
    for (const auto& [key, value] : *kernel) params.set(key, value.str());
  }
  if (params_file) {
    log().notice("Reading params from file '{}'", *params_file);
    const Params from_file = get_params_from_file(*params_file);
    for (const auto& [key, value] : from_file.items()) params.set(key, value);
  }
  for (const auto& [key, value] : params.items())
    if (is_secret_key(key)) logging::secret_filter().add_secrets({std::string_view(value)});
  log().info("Params:");
  for (const auto& [key, value] : params.items())
    log().info("   {} = {}", key, is_secret_key(key) && !value.empty() ? kMasked : value);
  return params;
}

DecodedText decode_file_text(std::string_view data, std::string_view file_name) {
  auto cp1250 = [&]() -> std::optional<std::string> {
    std::string text = windows::decode_cp1250(data);
    // U+FFFD can only come from the code page's five unused bytes.
    if (text.find("\xEF\xBF\xBD") != std::string::npos) return std::nullopt;
    return text;
  };
  auto strict = [&](const char* encoding) -> std::optional<std::string> {
    try {
      return formats::decode_text(data, encoding, formats::CodecErrors::kStrict);
    } catch (const ValueError&) {
      return std::nullopt;
    }
  };
  // A UTF-16 file nearly always decodes as code page 1250 too (its zero bytes
  // are defined there), and line ends would then be rewritten inside its
  // two-byte units: one led by a UTF-16 byte-order mark is read as UTF-16.
  const std::string_view bom = data.substr(0, 2);
  if (bom == "\xFF\xFE" || bom == "\xFE\xFF") {
    if (auto text = strict("utf-16")) return {std::move(*text), "utf-16"};
  }
  const bool xml = file_name.size() >= 4 && file_name.substr(file_name.size() - 4) == ".xml";
  const std::array<const char*, 3> order =
      xml ? std::array<const char*, 3>{"utf-8", "utf-16", "cp1250"}
          : std::array<const char*, 3>{"cp1250", "utf-8", "utf-16"};
  for (const char* encoding : order) {
    std::optional<std::string> text =
        std::string_view(encoding) == "cp1250" ? cp1250() : strict(encoding);
    if (text) return {std::move(*text), encoding};
  }
  return {formats::decode_text(data, "utf-8", formats::CodecErrors::kReplace), "utf-8-replace"};
}

std::string encode_file_text(std::string_view text, std::string_view encoding) {
  if (encoding == "cp1250") return windows::encode_cp1250(text);
  if (encoding == "utf-16")
    return formats::encode_text(text, "utf-16", formats::CodecErrors::kStrict);
  return std::string(text);
}

std::string patch_text(std::string_view text, const Params& params, std::string_view file_name) {
  std::string out;
  out.reserve(text.size());
  PatchWork work(text.size());
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    std::string_view eol = "\n";
    size_t next = text.size();
    if (end == std::string_view::npos) {
      end = text.size();
    } else if (text.compare(end, 2, "\r\n") == 0) {
      eol = "\r\n";
      next = end + 2;
    } else {
      next = end + 1;
    }
    std::string line =
        patch_line(std::string(rstrip(text.substr(start, end - start))), params, file_name, work);
    log().debug("Writing to file: {}", line);
    out += line;
    out += eol;
    start = next;
  }
  return out;
}

void patch_file(const std::string& path, const Params& params) {
  log().notice("Patching file '{}'", path);
  DecodedText decoded = decode_file_text(internal::read_file(path), path);
  std::string data = encode_file_text(patch_text(decoded.text, params, path), decoded.encoding);
  internal::replace_file(path, data, 0644);
}

void patch_file(const std::string& path, const std::optional<std::string>& params_file,
                bool kernel_params) {
  std::optional<Map> kernel;
  if (kernel_params) kernel = get_kernel_params();
  patch_file(path, collect_params(params_file, kernel ? &*kernel : nullptr));
}

}  // namespace zorv::bootapp::pelkin
