// A reader of the literal notation of the backend files: quoted texts with
// escapes, numbers, True/False/None, lists, tuples and maps. It only reads
// data; nothing in a file is ever run.
#include <fmt/format.h>

#include <cctype>

#include "foundation/errors.h"
#include "foundation/server_config/server_discovery.h"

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
        if (end < text_.size() &&
            (std::isalnum(static_cast<unsigned char>(text_[end])) || text_[end] == '_')) {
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
    std::string out;
    while (true) {
      if (pos_ >= text_.size()) fail("unterminated text");
      char c = text_[pos_];
      if (triple ? text_.substr(pos_, 3) == std::string(3, q) : c == q) {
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
    auto put = [&](unsigned v) { b += static_cast<char>(v); };
    if (cp < 0x80) {
      put(cp);
    } else if (cp < 0x800) {
      put(0xC0 | cp >> 6), put(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      put(0xE0 | cp >> 12), put(0x80 | (cp >> 6 & 0x3F)), put(0x80 | (cp & 0x3F));
    } else {
      put(0xF0 | cp >> 18), put(0x80 | (cp >> 12 & 0x3F)), put(0x80 | (cp >> 6 & 0x3F));
      put(0x80 | (cp & 0x3F));
    }
    return b;
  }

  Value parse_number() {
    size_t start = pos_;
    if (text_[pos_] == '+' || text_[pos_] == '-') ++pos_;
    bool is_float = false;
    std::string digits(text_.substr(start, pos_ - start));
    if (text_.substr(pos_, 2) == "0x" || text_.substr(pos_, 2) == "0X") {
      pos_ += 2;
      size_t h = pos_;
      while (pos_ < text_.size() &&
             (std::isxdigit(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '_'))
        ++pos_;
      std::string hexdigits;
      for (char c : text_.substr(h, pos_ - h))
        if (c != '_') hexdigits += c;
      if (hexdigits.empty() || hexdigits.size() > 15) fail("bad number");
      long long v = std::stoll(hexdigits, nullptr, 16);
      return Value(digits == "-" ? -v : v);
    }
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (std::isdigit(static_cast<unsigned char>(c)) || c == '_') {
        if (c != '_') digits += c;
      } else if (c == '.' || c == 'e' || c == 'E' ||
                 ((c == '+' || c == '-') && (text_[pos_ - 1] == 'e' || text_[pos_ - 1] == 'E'))) {
        is_float = true;
        digits += c;
      } else {
        break;
      }
      ++pos_;
    }
    try {
      size_t used = 0;
      if (is_float) {
        double d = std::stod(digits, &used);
        if (used != digits.size()) fail("bad number");
        return Value(d);
      }
      long long v = std::stoll(digits, &used);
      if (used != digits.size()) fail("bad number");
      return Value(v);
    } catch (const std::out_of_range&) {
      fail("number out of range");
    } catch (const std::invalid_argument&) {
      fail("bad number");
    }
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
