// The JSON reader: a recursive-descent parser straight into Value. Written
// here rather than taken from nlohmann's SAX interface because that path ran
// at half the speed of Python's json module on JSON-RPC results (measured with
// bench/coding_compare.py); this one runs several times faster. It reads what
// Python's json.loads reads (NaN and Infinity included) with the same
// last-value-wins rule for repeated keys, and words its errors the same way.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <vector>

#include "foundation/coding/depth_limit.h"
#include "foundation/coding/internal/value_builder.h"
#include "foundation/coding/json.h"
#include "foundation/errors.h"
#include "foundation/text/utf8.h"

namespace zorv::coding {

namespace {

class Reader {
 public:
  explicit Reader(std::string_view text)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

  Value document() {
    skip_ws();
    Value v = value(0);
    skip_ws();
    if (p_ != end_) fail("Extra data");
    return v;
  }
  // One value after leading blanks; the text after it is left to the caller.
  Value leading(size_t* used) {
    skip_ws();
    Value v = value(0);
    *used = static_cast<size_t>(p_ - begin_);
    return v;
  }

 private:
  [[noreturn]] void fail(std::string_view what, const char* at = nullptr) const {
    const char* where = at ? at : p_;
    std::string_view before(begin_, static_cast<size_t>(where - begin_));
    size_t line = 1 + std::count(before.begin(), before.end(), '\n');
    size_t line_start = before.rfind('\n');
    std::string_view column_text =
        line_start == std::string_view::npos ? before : before.substr(line_start + 1);
    throw ValueError(fmt::format("{}: line {} column {} (char {})", what, line,
                                 utf8_length(column_text) + 1, utf8_length(before)));
  }

  void skip_ws() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  bool literal(std::string_view word) {
    if (static_cast<size_t>(end_ - p_) >= word.size() &&
        std::memcmp(p_, word.data(), word.size()) == 0) {
      p_ += word.size();
      return true;
    }
    return false;
  }

  Value value(size_t depth) {
    if (p_ == end_) fail("Expecting value");
    switch (*p_) {
      case '{':
        return object(depth + 1);
      case '[':
        return array(depth + 1);
      case '"':
        return Value(string());
      case 'n':
        if (literal("null")) return Value();
        break;
      case 't':
        if (literal("true")) return Value(true);
        break;
      case 'f':
        if (literal("false")) return Value(false);
        break;
      case 'N':
        if (literal("NaN")) return Value(std::numeric_limits<double>::quiet_NaN());
        break;
      case 'I':
        if (literal("Infinity")) return Value(std::numeric_limits<double>::infinity());
        break;
      case '-':
        if (literal("-Infinity")) return Value(-std::numeric_limits<double>::infinity());
        return number();
      default:
        if (*p_ >= '0' && *p_ <= '9') return number();
    }
    fail("Expecting value");
  }

  Value number() {
    const char* start = p_;
    if (*p_ == '-') ++p_;
    if (p_ == end_ || *p_ < '0' || *p_ > '9') fail("Expecting value", start);
    if (*p_ == '0') {
      ++p_;
    } else {
      while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    bool is_float = false;
    if (p_ != end_ && *p_ == '.' && p_ + 1 != end_ && p_[1] >= '0' && p_[1] <= '9') {
      is_float = true;
      p_ += 2;
      while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      const char* e = p_ + 1;
      if (e != end_ && (*e == '+' || *e == '-')) ++e;
      if (e != end_ && *e >= '0' && *e <= '9') {
        is_float = true;
        p_ = e;
        while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
      }
    }
    if (is_float) {
      double d = 0;
      auto r = std::from_chars(start, p_, d);
      // Out of range: Python gives inf or 0.0, so do the same.
      if (r.ec == std::errc::result_out_of_range)
        d = std::strtod(std::string(start, p_).c_str(), nullptr);
      return Value(d);
    }
    int64_t i = 0;
    auto r = std::from_chars(start, p_, i);
    if (r.ec != std::errc())
      throw ValueError("Integer out of range: " +
                       std::string(start, std::min<size_t>(p_ - start, 40)));
    return Value(i);
  }

  static int hex4(const char* s) {
    int v = 0;
    for (int i = 0; i < 4; ++i) {
      char c = s[i];
      int d = c >= '0' && c <= '9'   ? c - '0'
              : c >= 'a' && c <= 'f' ? c - 'a' + 10
              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                     : -1;
      if (d < 0) return -1;
      v = v * 16 + d;
    }
    return v;
  }

  // At the opening quote.
  std::string string() {
    const char* start = p_++;
    const char* run = p_;
    bool high = false;
    // Fast path: eight plain ASCII bytes at a time, then byte by byte.
    while (end_ - p_ >= 8) {
      uint64_t x;
      std::memcpy(&x, p_, 8);
      constexpr uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
      uint64_t quote = x ^ (kOnes * '"'), backslash = x ^ (kOnes * '\\');
      uint64_t special =
          ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) | (x - kOnes * 0x20) | x;
      if (special & kHigh) break;
      p_ += 8;
    }
    while (p_ != end_) {
      auto c = static_cast<unsigned char>(*p_);
      if (c == '"' || c == '\\' || c < 0x20) break;
      high |= c >= 0x80;
      ++p_;
    }
    std::string out(run, p_);
    while (true) {
      if (p_ == end_) fail("Unterminated string starting at", start);
      char c = *p_;
      if (c == '"') {
        ++p_;
        break;
      }
      if (static_cast<unsigned char>(c) < 0x20) fail("Invalid control character at");
      if (c != '\\') {
        high |= static_cast<unsigned char>(c) >= 0x80;
        out.push_back(c);
        ++p_;
        continue;
      }
      if (p_ + 1 == end_) fail("Unterminated string starting at", start);
      char e = p_[1];
      p_ += 2;
      switch (e) {
        case '"':
          out.push_back('"');
          break;
        case '\\':
          out.push_back('\\');
          break;
        case '/':
          out.push_back('/');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          int cp = end_ - p_ >= 4 ? hex4(p_) : -1;
          if (cp < 0) fail("Invalid \\uXXXX escape", p_ - 1);
          p_ += 4;
          if (cp >= 0xD800 && cp < 0xDC00 && end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u') {
            int low = hex4(p_ + 2);
            if (low >= 0xDC00 && low < 0xE000) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
              p_ += 6;
            }
          }
          // A lone surrogate has no UTF-8 form; it is written as U+FFFD.
          append_utf8(out, static_cast<char32_t>(cp));
          break;
        }
        default:
          fail("Invalid \\escape", p_ - 2);
      }
    }
    if (high && !utf8_valid(out)) fail("Invalid UTF-8 in string starting at", start);
    return out;
  }

  // Containers are reserved at the size of the last container of the same
  // kind at the same depth: the items of a result list tend to share a shape.
  static constexpr size_t kMaxHint = 1024;

  static Map compact(Map&& map) {
    Map out;
    out.reserve(map.size());
    for (auto& e : map) out.append_new(std::move(e.first), std::move(e.second));
    return out;
  }

  size_t& hint(std::vector<size_t>& hints, size_t depth) {
    if (hints.size() <= depth) hints.resize(depth + 1, 0);
    return hints[depth];
  }

  Value array(size_t depth) {
    check_depth(depth);
    ++p_;
    std::vector<Value> items;
    skip_ws();
    if (p_ != end_ && *p_ == ']') {
      ++p_;
      return Value(std::move(items));
    }
    items.reserve(hint(list_hints_, depth));
    while (true) {
      skip_ws();
      items.push_back(value(depth));
      skip_ws();
      if (p_ == end_) fail("Expecting ',' delimiter");
      if (*p_ == ']') {
        ++p_;
        hint(list_hints_, depth) = std::min<size_t>(items.size(), kMaxHint);
        // A hint far above the real size must not stay allocated: outside
        // input could otherwise make many small lists hold large blocks.
        if (items.capacity() > 2 * items.size() + 8) items.shrink_to_fit();
        return Value(std::move(items));
      }
      if (*p_ != ',') fail("Expecting ',' delimiter");
      ++p_;
    }
  }

  Value object(size_t depth) {
    check_depth(depth);
    ++p_;
    Map map;
    internal::KeyIndex index;
    skip_ws();
    if (p_ != end_ && *p_ == '}') {
      ++p_;
      return Value(std::move(map));
    }
    map.reserve(hint(map_hints_, depth));
    while (true) {
      skip_ws();
      if (p_ == end_ || *p_ != '"') fail("Expecting property name enclosed in double quotes");
      std::string key = string();
      skip_ws();
      if (p_ == end_ || *p_ != ':') fail("Expecting ':' delimiter");
      ++p_;
      skip_ws();
      internal::insert_entry(map, index, std::move(key), value(depth));
      skip_ws();
      if (p_ == end_) fail("Expecting ',' delimiter");
      if (*p_ == '}') {
        ++p_;
        hint(map_hints_, depth) = std::min<size_t>(map.size(), kMaxHint);
        if (map.entries().capacity() > 2 * map.size() + 8) return Value(compact(std::move(map)));
        return Value(std::move(map));
      }
      if (*p_ != ',') fail("Expecting ',' delimiter");
      ++p_;
    }
  }

  std::vector<size_t> list_hints_, map_hints_;
  const char* begin_;
  const char* p_;
  const char* end_;
};

}  // namespace

Value json_decode(std::string_view text) { return Reader(text).document(); }

Value json_decode_leading(std::string_view text, size_t* used) {
  return Reader(text).leading(used);
}

}  // namespace zorv::coding
