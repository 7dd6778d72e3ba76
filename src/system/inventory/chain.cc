#include "system/inventory/chain.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <optional>

#include "foundation/errors.h"
#include "foundation/numbers.h"
#include "foundation/text/ascii.h"

namespace zorv::system::inventory {

namespace {

class Reader {
 public:
  explicit Reader(std::string_view t) : t_(t) {}
  void ws() {
    while (i_ < t_.size() && ascii_isspace(t_[i_])) ++i_;
  }
  bool done() {
    ws();
    return i_ >= t_.size();
  }
  bool eat(std::string_view s) {
    ws();
    if (t_.substr(i_, s.size()) != s) return false;
    i_ += s.size();
    return true;
  }
  [[noreturn]] void fail() const {
    throw ValueError(fmt::format("Invalid operation chain '{}' at position {}", t_, i_));
  }
  std::string name() {
    ws();
    size_t s = i_;
    while (i_ < t_.size() && (ascii_isalpha(t_[i_]) || t_[i_] == '_')) ++i_;
    if (s == i_) fail();
    return std::string(t_.substr(s, i_ - s));
  }
  std::optional<int64_t> integer() {
    ws();
    size_t s = i_;
    if (i_ < t_.size() && (t_[i_] == '-' || t_[i_] == '+')) ++i_;
    size_t d = i_;
    while (i_ < t_.size() && ascii_isdigit(t_[i_])) ++i_;
    if (d == i_) {
      i_ = s;
      return std::nullopt;
    }
    std::string_view digits = t_.substr(s, i_ - s);
    if (digits[0] == '+') digits.remove_prefix(1);
    auto n = parse_int64(digits);
    if (!n) fail();
    return n;
  }
  Value literal() {
    ws();
    if (i_ < t_.size() && (t_[i_] == '\'' || t_[i_] == '"')) {
      const char q = t_[i_++];
      std::string out;
      while (i_ < t_.size() && t_[i_] != q) {
        if (t_[i_] == '\\' && i_ + 1 < t_.size()) {
          const char c = t_[++i_];
          out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
        } else {
          out += t_[i_];
        }
        ++i_;
      }
      if (i_ >= t_.size()) fail();
      ++i_;
      return Value(out);
    }
    if (auto n = integer()) return Value(*n);
    if (eat("True")) return Value(true);
    if (eat("False")) return Value(false);
    if (eat("None")) return Value();
    fail();
  }

 private:
  std::string_view t_;
  size_t i_ = 0;
};

// The longest text a step may produce.
constexpr size_t kMaxChainText = 1 << 20;

const char* kMethods[] = {"upper",    "lower",  "capitalize", "title",  "strip",
                          "lstrip",   "rstrip", "replace",    "split",  "startswith",
                          "endswith", "find",   "count",      "isdigit"};

const std::string& text_of(const Value& v, const std::string& step) {
  if (!v.is_string()) throw ValueError(fmt::format("'{}' does not apply to {}", step, v.repr()));
  return v.as_string();
}

std::string arg_text(const Chain::Step& s, size_t i) {
  if (i >= s.args.size() || !s.args[i].is_string())
    throw ValueError(fmt::format("'{}' needs a text argument", s.name));
  return s.args[i].as_string();
}

bool is_ws(char c) { return ascii_isspace(c) != 0; }

std::string strip(const std::string& t, const std::optional<std::string>& chars, bool left,
                  bool right) {
  const auto strip_char = [&](char c) {
    return chars ? chars->find(c) != std::string::npos : is_ws(c);
  };
  size_t a = 0, b = t.size();
  if (left)
    while (a < b && strip_char(t[a])) ++a;
  if (right)
    while (b > a && strip_char(t[b - 1])) --b;
  return t.substr(a, b - a);
}

Value split(const std::string& t, const std::optional<std::string>& sep, int64_t max) {
  std::vector<Value> out;
  if (!sep) {
    size_t i = 0;
    while (i < t.size()) {
      while (i < t.size() && is_ws(t[i])) ++i;
      if (i >= t.size()) break;
      if (max >= 0 && static_cast<int64_t>(out.size()) == max) {
        out.emplace_back(strip(t.substr(i), std::nullopt, false, true));
        break;
      }
      size_t j = i;
      while (j < t.size() && !is_ws(t[j])) ++j;
      out.emplace_back(t.substr(i, j - i));
      i = j;
    }
    return Value(std::move(out));
  }
  if (sep->empty()) throw ValueError("empty separator");
  size_t i = 0;
  for (;;) {
    const size_t j = t.find(*sep, i);
    if (j == std::string::npos || (max >= 0 && static_cast<int64_t>(out.size()) == max)) {
      out.emplace_back(t.substr(i));
      break;
    }
    out.emplace_back(t.substr(i, j - i));
    i = j + sep->size();
  }
  return Value(std::move(out));
}

int64_t count_of(const std::string& t, const std::string& s) {
  if (s.empty()) return static_cast<int64_t>(utf8_length(t)) + 1;
  int64_t n = 0;
  for (size_t i = t.find(s); i != std::string::npos; i = t.find(s, i + s.size())) ++n;
  return n;
}

Value method(const Chain::Step& s, const Value& v) {
  const std::string& t = text_of(v, s.name);
  const auto opt = [&](size_t i) -> std::optional<std::string> {
    if (i >= s.args.size() || s.args[i].is_null()) return std::nullopt;
    return arg_text(s, i);
  };
  if (s.name == "upper" || s.name == "lower") {
    std::string o = t;
    for (char& c : o) c = s.name == "upper" ? ascii_toupper(c) : ascii_tolower(c);
    return Value(o);
  }
  if (s.name == "capitalize") {
    std::string o = t;
    for (size_t i = 0; i < o.size(); ++i) o[i] = i == 0 ? ascii_toupper(o[i]) : ascii_tolower(o[i]);
    return Value(o);
  }
  if (s.name == "title") {
    std::string o = t;
    bool prev_letter = false;
    for (char& c : o) {
      const bool letter = ascii_isalpha(c);
      c = letter ? (prev_letter ? ascii_tolower(c) : ascii_toupper(c)) : c;
      prev_letter = letter;
    }
    return Value(o);
  }
  if (s.name == "strip") return Value(strip(t, opt(0), true, true));
  if (s.name == "lstrip") return Value(strip(t, opt(0), true, false));
  if (s.name == "rstrip") return Value(strip(t, opt(0), false, true));
  if (s.name == "replace") {
    const std::string a = arg_text(s, 0), b = arg_text(s, 1);
    if (a.empty()) throw ValueError("replace of an empty text");
    // The configuration comes from the service: a few chained replaces must
    // not grow a value without limit.
    if (b.size() > a.size()) {
      const size_t n = static_cast<size_t>(count_of(t, a));
      if (n > 0 &&
          (t.size() > kMaxChainText || n > (kMaxChainText - t.size()) / (b.size() - a.size())))
        throw ValueError(fmt::format("Operation chain result longer than {} bytes", kMaxChainText));
    }
    std::string o;
    size_t i = 0;
    for (size_t j; (j = t.find(a, i)) != std::string::npos; i = j + a.size())
      o += t.substr(i, j - i) + b;
    return Value(o + t.substr(i));
  }
  if (s.name == "split") {
    int64_t max = -1;
    if (s.args.size() > 1) {
      if (!s.args[1].is_int()) throw ValueError("split needs a whole number as maximum");
      max = s.args[1].as_int();
    }
    return split(t, opt(0), max);
  }
  if (s.name == "startswith") return Value(t.rfind(arg_text(s, 0), 0) == 0);
  if (s.name == "endswith") {
    const std::string e = arg_text(s, 0);
    return Value(t.size() >= e.size() && t.compare(t.size() - e.size(), e.size(), e) == 0);
  }
  if (s.name == "find") {
    const size_t p = t.find(arg_text(s, 0));
    return Value(p == std::string::npos ? int64_t{-1}
                                        : static_cast<int64_t>(utf8_length(t.substr(0, p))));
  }
  if (s.name == "count") return Value(count_of(t, arg_text(s, 0)));
  if (s.name == "isdigit") return Value(is_ascii_digits(t));
  throw ValueError(fmt::format("Unknown operation '{}'", s.name));
}

int64_t bound(std::optional<int64_t> v, int64_t n, int64_t dflt) {
  if (!v) return dflt;
  int64_t x = *v < 0 ? *v + n : *v;
  return std::clamp<int64_t>(x, 0, n);
}

Value index(const Chain::Step& s, const Value& v) {
  const bool text = v.is_string();
  if (!text && !v.is_list()) throw ValueError(fmt::format("Cannot index {}", v.repr()));
  const int64_t n = static_cast<int64_t>(text ? utf8_length(v.as_string()) : v.as_list().size());
  if (s.kind == Chain::Step::kIndex) {
    int64_t i = *s.a < 0 ? *s.a + n : *s.a;
    if (i < 0 || i >= n) throw ValueError(fmt::format("index {} out of range", *s.a));
    if (text) return Value(utf8_substr(v.as_string(), static_cast<size_t>(i), 1));
    return v.as_list()[static_cast<size_t>(i)];
  }
  const int64_t a = bound(s.a, n, 0), b = bound(s.b, n, n);
  if (b <= a) return text ? Value("") : Value(std::vector<Value>{});
  if (text)
    return Value(utf8_substr(v.as_string(), static_cast<size_t>(a), static_cast<size_t>(b - a)));
  return Value(std::vector<Value>(v.as_list().begin() + a, v.as_list().begin() + b));
}

}  // namespace

Chain Chain::parse(std::string_view text) {
  Chain chain;
  Reader r(text);
  bool first = true;
  while (!r.done()) {
    Step step{Step::kMethod, {}, {}, {}, {}};
    if (r.eat("[")) {
      std::optional<int64_t> a = r.integer();
      if (r.eat(":")) {
        step.kind = Step::kSlice;
        step.a = a;
        step.b = r.integer();
      } else {
        if (!a) r.fail();
        step.kind = Step::kIndex;
        step.a = a;
      }
      if (!r.eat("]")) r.fail();
    } else if (r.eat("==") || (r.eat("!=") && (step.kind = Step::kNotEqual, true))) {
      // The comparison: the last step only.
      if (step.kind != Step::kNotEqual) step.kind = Step::kEqual;
      step.args.push_back(r.literal());
      if (!r.done()) r.fail();
      chain.steps_.push_back(std::move(step));
      break;
    } else {
      if (!r.eat(".") && !first) r.fail();
      step.kind = Step::kMethod;
      step.name = r.name();
      if (std::find(std::begin(kMethods), std::end(kMethods), step.name) == std::end(kMethods))
        throw ValueError(fmt::format("Unknown operation '{}'", step.name));
      if (!r.eat("(")) r.fail();
      if (!r.eat(")")) {
        do {
          step.args.push_back(r.literal());
        } while (r.eat(","));
        if (!r.eat(")")) r.fail();
      }
    }
    first = false;
    chain.steps_.push_back(std::move(step));
  }
  return chain;
}

Value Chain::apply(const Value& value) const {
  Value v = value;
  for (const Step& s : steps_) {
    switch (s.kind) {
      case Step::kMethod:
        v = method(s, v);
        break;
      case Step::kIndex:
      case Step::kSlice:
        v = index(s, v);
        break;
      case Step::kEqual:
        v = Value(v == s.args[0]);
        break;
      case Step::kNotEqual:
        v = Value(!(v == s.args[0]));
        break;
    }
  }
  return v;
}

Value apply_chain(std::string_view chain, const Value& value) {
  return Chain::parse(chain).apply(value);
}

bool chain_truth(const Value& v) { return v.truthy(); }

}  // namespace zorv::system::inventory
