#include "foundation/legacy/formatting.h"

#include <fmt/format.h>

#include <cfenv>
#include <cmath>

#include "foundation/coding/depth_limit.h"
#include "foundation/coding/json.h"
#include "foundation/coding/object_hook.h"
#include "foundation/errors.h"
#include "foundation/legacy/find_files.h"
#include "foundation/text/ascii.h"

namespace zorv::legacy {

namespace {

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

int64_t checked_mul(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_mul_overflow(a, b, &r)) throw ValueError("Integer out of range");
  return r;
}

}  // namespace

std::string formatFileSize(double sizeInBytes, int base) {
  struct Unit {
    double below;
    double divisor;
    const char* name;
  };
  static constexpr Unit kBase10[] = {
      {1e3, 1, "B"}, {1e6, 1e3, "kB"}, {1e9, 1e6, "MB"}, {1e12, 1e9, "GB"}, {INFINITY, 1e12, "TB"}};
  static constexpr Unit kBase2[] = {{1024.0, 1, "B"},
                                    {1048576.0, 1024.0, "KiB"},
                                    {1073741824.0, 1048576.0, "MiB"},
                                    {1099511627776.0, 1073741824.0, "GiB"},
                                    {INFINITY, 1099511627776.0, "TiB"}};
  const Unit* units = base == 10 ? kBase10 : kBase2;
  const Unit* u = units;
  while (!(sizeInBytes < u->below) && u->below != INFINITY) ++u;
  // nearbyint rounds halves to the even neighbour in the default mode.
  double n = std::nearbyint(sizeInBytes / u->divisor);
  return fmt::format("{:.0f}{}", n == 0 ? 0.0 : n, u->name);
}

Value removeUnit(const Value& value) {
  static const Pattern unit_regex(UNIT_REGEX);
  std::string text = value.str();
  auto groups = unit_regex.match(text);
  if (!groups) return Value(text);
  const std::string& number_text = (*groups)[1];
  std::string unit = (*groups)[2];

  Value number;
  size_t points = std::count(number_text.begin(), number_text.end(), '.');
  // The documented pattern's \d takes any decimal digit; only ASCII ones are
  // numbers here.
  if (points > 1 || number_text.find_first_not_of("0123456789.") != std::string::npos)
    throw ValueError("could not convert string to float: " + py_repr_string(number_text));
  if (points == 1) {
    number = Value(std::stod(number_text));
  } else {
    try {
      number = Value(static_cast<int64_t>(std::stoll(number_text)));
    } catch (const std::out_of_range&) {
      throw ValueError("Integer out of range: " + number_text);
    }
  }

  std::string lower = ascii_lower(unit);
  int64_t factor = 1000;
  if (ends_with(lower, "hz")) {
    unit.resize(unit.size() - 2);
  } else if (ends_with(lower, "bits")) {
    unit.resize(unit.size() - 4);
    factor = 1024;
  } else if (ends_with(lower, "b")) {
    unit.resize(unit.size() - 1);
    factor = 1024;
  } else if (ends_with(lower, "s") || ends_with(lower, "v")) {
    unit.resize(unit.size() - 1);
  }
  if (unit.empty()) return number;
  auto times = [&](int power) -> Value {
    int64_t f = 1;
    for (int i = 0; i < power; ++i) f = checked_mul(f, factor);
    if (number.is_float()) return Value(number.as_double() * static_cast<double>(f));
    return Value(checked_mul(number.as_int(), f));
  };
  auto divided = [&](int power) -> Value {
    return Value(number.as_double() / std::pow(static_cast<double>(factor), power));
  };
  switch (unit.back()) {
    case 'n':
      return divided(3);
    case 'm':
      return divided(1);
    case 'k':
    case 'K':
      return times(1);
    case 'M':
      return times(2);
    case 'G':
      return times(3);
    default:
      return number;
  }
}

std::string objectToBeautifiedText(const Value& obj) {
  coding::JsonOptions options;
  options.indent = 4;
  options.ensure_ascii = true;
  return coding::to_json_text(coding::serialize_objects(obj), options);
}

namespace {

std::string bash_quoted(const Value& v) {
  if (v.is_null()) return "\"\"";
  std::string text = v.str();
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"' || c == '$' || c == '`') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// Keys made only of these characters are written bare; any other key is
// quoted like a value, so that an eval of the text expands nothing.
std::string bash_key(const std::string& key) {
  bool plain = !key.empty();
  for (char c : key) {
    bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '_' || c == '.' || c == '-' || c == '+' || c == ':' || c == ',' || c == '@' ||
                c == '%' || c == '/';
    plain = plain && safe;
  }
  return plain ? key : bash_quoted(Value(key));
}

class BashWriter {
 public:
  Map run(const Value& obj) {
    vars_.push_back({});
    write(obj, 0, 0);
    Map out;
    for (size_t i = 0; i < vars_.size(); ++i)
      out.append_new(i ? "RESULT" + std::to_string(i) : "RESULT", Value(std::move(vars_[i])));
    return out;
  }

 private:
  // Numbers are handed out in the order the nested values are written, so
  // every variable holds exactly one array.
  void write(const Value& v, size_t var, int depth) {
    coding::check_depth(depth);
    std::string& text = vars_[var];
    if (v.is_list()) {
      text += "(\n";
      for (const Value& item : v.as_list()) {
        if (nested(item)) {
          size_t k = open_var();
          vars_[var] += fmt::format("RESULT{0}=${{RESULT{0}[*]}}\n", k);
          write(item, k, depth + 1);
        } else {
          vars_[var] += bash_quoted(item) + "\n";
        }
      }
      vars_[var] += ")";
    } else if (v.is_map()) {
      text += "(\n";
      for (const auto& [key, item] : v.as_map()) {
        vars_[var] += bash_key(key) + "=";
        if (nested(item)) {
          size_t k = open_var();
          vars_[var] += fmt::format("${{RESULT{}[*]}}\n", k);
          write(item, k, depth + 1);
        } else {
          vars_[var] += bash_quoted(item) + "\n";
        }
      }
      vars_[var] += ")";
    } else {
      text += bash_quoted(v);
    }
  }
  static bool nested(const Value& v) { return v.is_list() || v.is_map(); }
  size_t open_var() {
    vars_.emplace_back();
    return vars_.size() - 1;
  }
  std::vector<std::string> vars_;
};

void html(std::string& out, const Value& v, int depth) {
  coding::check_depth(depth);
  constexpr const char* kOpen = "<div style=\"padding-left: 3em;\">";
  if (v.is_list()) {
    out += "[";
    if (!v.as_list().empty()) {
      out += kOpen;
      bool first = true;
      for (const Value& item : v.as_list()) {
        if (!first) out += ",<br />\n";
        first = false;
        html(out, item, depth + 1);
      }
      out += "</div>";
    }
    out += "]";
  } else if (v.is_map()) {
    out += "{";
    if (!v.as_map().empty()) {
      out += kOpen;
      bool first = true;
      for (const auto& [key, item] : v.as_map()) {
        if (!first) out += ",<br />\n";
        first = false;
        out += "<font class=\"json_key\">";
        html(out, Value(key), depth + 1);
        out += "</font>: ";
        html(out, item, depth + 1);
      }
      out += "</div>";
    }
    out += "}";
  } else if (v.is_bool()) {
    out += v.as_bool() ? "true" : "false";
  } else if (v.is_null()) {
    out += "null";
  } else if (v.is_string()) {
    out += "\"" + replaceSpecialHTMLCharacters(v) + "\"";
  } else {
    out += replaceSpecialHTMLCharacters(v);
  }
}

}  // namespace

Map objectToBash(const Value& obj) { return BashWriter().run(coding::serialize_objects(obj)); }

std::string objectToHtml(const Value& obj) {
  std::string out;
  html(out, coding::serialize_objects(obj), 0);
  return out;
}

std::string replaceSpecialHTMLCharacters(const Value& text) {
  std::string s = text.is_string() ? text.as_string() : text.str();
  std::string out;
  out.reserve(s.size() + s.size() / 4);
  for (char c : s) {
    switch (c) {
      case '\r':
        break;
      case '\t':
        out += "&nbsp;&nbsp;&nbsp;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      case ' ':
        out += "&nbsp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '\n':
        out += "<br />\n";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string truncateLogData(std::string_view data, int64_t maxSize) {
  auto length = static_cast<int64_t>(utf8_length(data));
  if (length <= maxSize) return std::string(data);
  // Code-point cut position as a byte offset.
  std::string_view rest = data.substr(
      utf8_prefix(data, static_cast<size_t>(std::min(length, length - maxSize))).size());
  if (auto nl = rest.find('\n'); nl != std::string_view::npos) rest = rest.substr(nl);
  size_t skip = 0;
  while (skip < rest.size() && (rest[skip] == ' ' || (rest[skip] >= '\t' && rest[skip] <= '\r') ||
                                (rest[skip] >= '\x1c' && rest[skip] <= '\x1f')))
    ++skip;
  return std::string(rest.substr(skip));
}

}  // namespace zorv::legacy
