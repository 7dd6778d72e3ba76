// Output decoding of `execute`: lines split at "\n" and each decoded on its
// own; UTF-8 by our own decoder, other encodings through iconv, bad bytes as
// U+FFFD either way.
#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <vector>

#include "foundation/errors.h"
#include "foundation/text/utf8.h"
#include "system/internal/text.h"
#include "system/process/execute.h"

namespace zorv::system {

namespace {

using internal::lower;
using internal::upper;

bool is_utf8_name(const std::string& e) { return e == "utf-8" || e == "utf8" || e == "u8"; }

// iconv's name for a Python encoding name ("latin-1" -> "LATIN1").
iconv_t open_decoder(const std::string& encoding) {
  std::string name = upper(encoding);
  std::vector<std::string> candidates = {encoding, name};
  std::string squeezed;
  for (char c : name)
    if (c != '-' && c != '_') squeezed += c;
  candidates.push_back(squeezed);
  std::string dashed = name;
  std::replace(dashed.begin(), dashed.end(), '_', '-');
  candidates.push_back(dashed);
  for (const auto& c : candidates) {
    iconv_t cd = iconv_open("UTF-8", c.c_str());
    if (cd != reinterpret_cast<iconv_t>(-1)) return cd;
  }
  throw LookupError("unknown encoding: " + encoding);
}

std::string decode_iconv(std::string_view in, const std::string& encoding) {
  iconv_t cd = open_decoder(encoding);
  std::string out;
  std::string buffer(4 * in.size() + 16, '\0');
  char* src = const_cast<char*>(in.data());
  size_t src_left = in.size();
  while (src_left > 0) {
    char* dst = buffer.data();
    size_t dst_left = buffer.size();
    size_t rc = iconv(cd, &src, &src_left, &dst, &dst_left);
    out.append(buffer.data(), buffer.size() - dst_left);
    if (rc == static_cast<size_t>(-1)) {
      if (errno == E2BIG) continue;
      out += kUtf8Replacement;  // EILSEQ or EINVAL: skip one byte
      ++src;
      --src_left;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  iconv_close(cd);
  return out;
}

}  // namespace

std::string decode_text(std::string_view bytes, const std::string& encoding) {
  std::string e = lower(encoding);
  if (e.empty() || is_utf8_name(e)) return utf8_replace_invalid(bytes);
  return decode_iconv(bytes, encoding);
}

std::vector<std::string> split_output_lines(std::string_view output, const std::string& encoding) {
  std::vector<std::string> lines;
  if (output.empty()) return lines;
  size_t start = 0;
  while (true) {
    size_t end = output.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(decode_text(output.substr(start), encoding));
      break;
    }
    lines.push_back(decode_text(output.substr(start, end - start), encoding));
    start = end + 1;
  }
  return lines;
}

std::string preferred_encoding() {
  Environment env = current_environment();
  std::string locale;
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    auto it = env.find(name);
    if (it != env.end() && !it->second.empty()) {
      locale = it->second;
      break;
    }
  }
  size_t dot = locale.find('.');
  if (dot == std::string::npos) return "utf-8";  // C/POSIX locales are taken as UTF-8
  std::string codeset = lower(locale.substr(dot + 1, locale.find('@', dot) - dot - 1));
  if (codeset == "ascii" || codeset == "ansi_x3.4-1968" || codeset.empty()) return "utf-8";
  if (codeset == "utf8") return "utf-8";
  return codeset;
}

}  // namespace zorv::system
