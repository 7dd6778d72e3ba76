// A reader of the literal notation of the backend files: quoted texts with
// escapes, numbers, True/False/None, lists, tuples and maps. It only reads
// data; nothing in a file is ever run.
#include <fmt/format.h>

#include <cctype>

#include "foundation/errors.h"
#include "foundation/numbers.h"
#include "foundation/server_config/server_discovery.h"
#include "foundation/text/ascii.h"
#include "foundation/text/utf8.h"

namespace zorv {

namespace {

constexpr int kMaxDepth = 100;

class LiteralParser {
 public:
  explicit LiteralParser(std::string_view text) : text_(text) {}

  Value parse_all() {
    Value v = parse_value(0);
    skip();
    if (pos_ != text_.size()) fail("unexpected text after the literal");
    return v;
  }
  // One literal from the start; returns it and how much text it used.
  Value parse_one(size_t* used) {
    Value v = parse_value(0);
    *used = pos_;
    return v;
  }

 private:
  [[noreturn]] void fail(std::string_view what) const {
    throw ValueError(fmt::format("malformed literal: {} at position {}", what, pos_));
  }

  void skip() {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
        ++pos_;
      } else if (c == '\\' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n') {
        pos_ += 2;
      } else if (c == '#') {
        while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
      } else {
        break;
      }
    }
  }

  bool take(char c) {
    skip();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  Value parse_value(int depth) {
    if (depth > kMaxDepth) fail("nesting too deep");
    skip();
    if (pos_ >= text_.size()) fail("unexpected end");
    char c = text_[pos_];
    if (c == '{') return parse_map(depth);
    if (c == '[') return parse_sequence(depth, ']', ListKind::List);
    if (c == '(') return parse_sequence(depth, ')', ListKind::Tuple);
    if (c == '"' || c == '\'' ||
        ((c == 'r' || c == 'R' || c == 'u' || c == 'U') && pos_ + 1 < text_.size() &&
         (text_[pos_ + 1] == '"' || text_[pos_ + 1] == '\''))) {
      std::string s = parse_string();
      // Adjacent texts are one text.
      while (true) {
        skip();
        if (pos_ < text_.size() && (text_[pos_] == '"' || text_[pos_] == '\''))
          s += parse_string();
        else
          break;
      }
      return Value(std::move(s));
    }
    if (c == '-' || c == '+' || c == '.' || (c >= '0' && c <= '9')) return parse_number();
    for (auto [word, value] : {std::pair<std::string_view, Value>{"True", Value(true)},
                               {"False", Value(false)},
                               {"None", Value()}}) {
      if (text_.substr(pos_, word.size()) == word) {
        size_t end = pos_ + word.size();
        if (end < text_.size() && (ascii_isalnum(text_[end]) || text_[end] == '_')) {
          break;
        }
        pos_ = end;
        return value;
      }
    }
    fail("unexpected character");
  }

  Value parse_map(int depth) {
    ++pos_;
    Map map;
    while (true) {
      if (take('}')) return Value(std::move(map));
      Value key = parse_value(depth + 1);
      if (!take(':')) fail("expected ':'");
      Value value = parse_value(depth + 1);
      map.set(key.is_string() ? key.as_string() : key.repr(), std::move(value));
      if (take(',')) continue;
      if (take('}')) return Value(std::move(map));
      fail("expected ',' or '}'");
    }
  }

  Value parse_sequence(int depth, char close, ListKind kind) {
    ++pos_;
    std::vector<Value> items;
    bool comma = false;
    while (true) {
      if (take(close)) break;
      items.push_back(parse_value(depth + 1));
      comma = take(',');
      if (comma) continue;
      if (take(close)) break;
      fail("expected ',' or closing bracket");
    }
    // (x) is x itself; (x,) a one-element tuple.
    if (kind == ListKind::Tuple && items.size() == 1 && !comma) return items[0];
    return Value(std::move(items), kind);
  }

  std::string parse_string() {
    bool raw = false;
    while (text_[pos_] == 'r' || text_[pos_] == 'R' || text_[pos_] == 'u' || text_[pos_] == 'U') {
      raw = raw || text_[pos_] == 'r' || text_[pos_] == 'R';
      ++pos_;
    }
    char q = text_[pos_];
    bool triple = text_.substr(pos_, 3) == std::string(3, q);
    pos_ += triple ? 3 : 1;
    const size_t start = pos_;
    std::string out;
    while (true) {
      if (pos_ >= text_.size()) fail("unterminated text");
      char c = text_[pos_];
      if (triple ? text_.substr(pos_, 3) == std::string(3, q) : c == q) {
        // Python reads its source as UTF-8: other bytes make no text (and two
        // such keys could meet after their repr is read back).
        if (!utf8_valid(text_.substr(start, pos_ - start))) fail("invalid UTF-8 in text");
        pos_ += triple ? 3 : 1;
        return out;
      }
      if (!triple && c == '\n') fail("line break in text");
      if (c != '\\' || raw) {
        if (c == '\\' && raw && pos_ + 1 < text_.size()) out += text_[pos_++];
        out += text_[pos_++];
        continue;
      }
      if (++pos_ >= text_.size()) fail("unterminated text");
      char e = text_[pos_++];
      switch (e) {
        case '\n':
          break;
        case '\\':
          out += '\\';
          break;
        case '\'':
          out += '\'';
          break;
        case '"':
          out += '"';
          break;
        case 'n':
          out += '\n';
          break;
        case 't':
          out += '\t';
          break;
        case 'r':
          out += '\r';
          break;
        case 'a':
          out += '\a';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'v':
          out += '\v';
          break;
        case 'x':
          out += utf8_of(hex(2));
          break;
        case 'u':
          out += utf8_of(hex(4));
          break;
        case 'U':
          out += utf8_of(hex(8));
          break;
        default:
          if (e >= '0' && e <= '7') {
            unsigned v = static_cast<unsigned>(e - '0');
            for (int k = 0;
                 k < 2 && pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '7'; ++k) {
              v = v * 8 + static_cast<unsigned>(text_[pos_++] - '0');
            }
            out += utf8_of(v);
          } else {
            out += '\\';
            out += e;
          }
      }
      continue;
    }
  }

  unsigned hex(int digits) {
    if (pos_ + static_cast<size_t>(digits) > text_.size()) fail("truncated escape");
    unsigned v = 0;
    for (int i = 0; i < digits; ++i) {
      char c = text_[pos_++];
      int d = c >= '0' && c <= '9'   ? c - '0'
              : c >= 'a' && c <= 'f' ? c - 'a' + 10
              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                     : -1;
      if (d < 0) fail("bad escape");
      v = v * 16 + static_cast<unsigned>(d);
    }
    return v;
  }

  std::string utf8_of(unsigned cp) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) fail("bad code point");
    std::string b;
    append_utf8(b, cp);
    return b;
  }

  // Digits with single underscores between them (Python's digitpart), the
  // underscores dropped; empty when no digit is at the position.
  std::string digit_part(bool hex) {
    const auto digit = [hex](char c) { return hex ? ascii_isxdigit(c) : ascii_isdigit(c); };
    std::string out;
    while (pos_ < text_.size()) {
      if (digit(text_[pos_])) {
        out += text_[pos_++];
      } else if (text_[pos_] == '_' && !out.empty() && pos_ + 1 < text_.size() &&
                 digit(text_[pos_ + 1])) {
        ++pos_;
      } else {
        break;
      }
    }
    return out;
  }

  // Numbers as Python writes them: no leading zeros in a decimal integer
  // other than zero itself, underscores only between digits.
  Value parse_number() {
    std::string sign;
    if (text_[pos_] == '+' || text_[pos_] == '-') sign = text_[pos_++] == '-' ? "-" : "";
    const auto at = [&](char a, char b) {
      return pos_ < text_.size() && (text_[pos_] == a || text_[pos_] == b);
    };
    const auto end_of_number = [&] {
      if (pos_ < text_.size() && (ascii_isalnum(text_[pos_]) || text_[pos_] == '_'))
        fail("bad number");
    };
    if (text_.substr(pos_, 2) == "0x" || text_.substr(pos_, 2) == "0X") {
      pos_ += 2;
      if (pos_ + 1 < text_.size() && text_[pos_] == '_' && ascii_isxdigit(text_[pos_ + 1])) ++pos_;
      const std::string digits = digit_part(true);
      if (digits.empty()) fail("bad number");
      end_of_number();
      auto v = parse_int64(sign + digits, 16);
      if (!v) fail("number out of range");
      return Value(*v);
    }
    const std::string whole = digit_part(false);
    std::string text = sign + whole;
    bool is_float = false;
    if (at('.', '.')) {
      ++pos_;
      const std::string fraction = digit_part(false);
      if (whole.empty() && fraction.empty()) fail("bad number");
      text += "." + fraction;
      is_float = true;
    }
    if (at('e', 'E') && text.size() > sign.size()) {
      ++pos_;
      std::string exponent_sign;
      if (at('+', '-')) exponent_sign = text_[pos_++];
      const std::string exponent = digit_part(false);
      if (exponent.empty()) fail("bad number");
      text += "e" + exponent_sign + exponent;
      is_float = true;
    }
    if (text.size() == sign.size()) fail("bad number");
    end_of_number();
    if (is_float) {
      auto d = parse_double(text);
      if (!d) fail("number out of range");
      return Value(*d);
    }
    if (whole.size() > 1 && whole[0] == '0' && whole.find_first_not_of('0') != std::string::npos)
      fail("leading zeros in decimal integer literals are not permitted");
    auto v = parse_int64(text);
    if (!v) fail("number out of range");
    return Value(*v);
  }

  std::string_view text_;
  size_t pos_ = 0;
};

}  // namespace

Value parse_python_literal(std::string_view text) { return LiteralParser(text).parse_all(); }

Value parse_python_literal_prefix(std::string_view text, size_t* used) {
  return LiteralParser(text).parse_one(used);
}

}  // namespace zorv
