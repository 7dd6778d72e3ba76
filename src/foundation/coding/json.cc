#include "foundation/coding/json.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "foundation/coding/depth_limit.h"
#include "foundation/coding/internal/iso_text.h"
#include "foundation/coding/object_hook.h"
#include "foundation/errors.h"
#include "foundation/text/utf8.h"

namespace zorv::coding {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void write_u_escape(std::string& out, unsigned unit) {
  char buf[6] = {
      '\\',           'u', kHex[(unit >> 12) & 15], kHex[(unit >> 8) & 15], kHex[(unit >> 4) & 15],
      kHex[unit & 15]};
  out.append(buf, 6);
}

void write_string(std::string& out, std::string_view s, bool ensure_ascii) {
  out.push_back('"');
  size_t run = 0;  // start of the pending run of bytes written unchanged
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    const char* esc = nullptr;
    switch (c) {
      case '"':
        esc = "\\\"";
        break;
      case '\\':
        esc = "\\\\";
        break;
      case '\n':
        esc = "\\n";
        break;
      case '\r':
        esc = "\\r";
        break;
      case '\t':
        esc = "\\t";
        break;
      case '\b':
        esc = "\\b";
        break;
      case '\f':
        esc = "\\f";
        break;
      default:
        break;
    }
    if (esc || c < 0x20 || (c >= 0x7f && ensure_ascii)) {
      out.append(s.data() + run, i - run);
      if (esc) {
        out.append(esc);
        ++i;
      } else if (c < 0x20 || c == 0x7f) {
        write_u_escape(out, c);
        ++i;
      } else {
        // Invalid UTF-8 is written as U+FFFD, one per maximal invalid part.
        const Utf8Step step = utf8_step(s, i);
        i += step.length;
        char16_t units[2];
        for (size_t k = 0, n = utf16_units(step.code_point, units); k < n; ++k)
          write_u_escape(out, units[k]);
      }
      run = i;
    } else {
      ++i;
    }
  }
  out.append(s.data() + run, s.size() - run);
  out.push_back('"');
}

class Writer {
 public:
  Writer(std::string& out, const JsonOptions& options) : out_(out), o_(options) {}

  void write(const Value& v, int depth) {
    check_depth(depth);
    switch (v.kind()) {
      case Value::Kind::Null:
        out_ += "null";
        break;
      case Value::Kind::Bool:
        out_ += v.as_bool() ? "true" : "false";
        break;
      case Value::Kind::Int:
        fmt::format_to(std::back_inserter(out_), "{}", v.as_int());
        break;
      case Value::Kind::Float: {
        double d = v.as_double();
        out_ += std::isfinite(d) ? py_repr_float(d) : "null";
        break;
      }
      case Value::Kind::String:
        write_string(out_, v.as_string(), o_.ensure_ascii);
        break;
      case Value::Kind::Bytes:
        throw TypeError("Type is not JSON serializable: bytes");
      case Value::Kind::Date:
        write_string(out_, internal::iso_date(v.as_date()), false);
        break;
      case Value::Kind::DateTime:
        write_string(out_, internal::iso_datetime(v.as_datetime()), false);
        break;
      case Value::Kind::Object:
        write(serialize_object(v.as_object()), depth);
        break;
      case Value::Kind::List:
        write_list(v.as_list(), depth);
        break;
      case Value::Kind::Map:
        write_map(v.as_map(), depth);
        break;
    }
  }

 private:
  void newline(int depth) {
    if (o_.indent < 0) return;
    out_.push_back('\n');
    out_.append(static_cast<size_t>(o_.indent) * depth, ' ');
  }

  void write_list(const std::vector<Value>& items, int depth) {
    out_.push_back('[');
    if (items.empty()) {
      out_.push_back(']');
      return;
    }
    bool first = true;
    for (const Value& item : items) {
      if (!first) out_.push_back(',');
      first = false;
      newline(depth + 1);
      write(item, depth + 1);
    }
    newline(depth);
    out_.push_back(']');
  }

  void write_map(const Map& map, int depth) {
    out_.push_back('{');
    if (map.empty()) {
      out_.push_back('}');
      return;
    }
    std::vector<const Map::Entry*> entries;
    entries.reserve(map.size());
    for (const auto& e : map) entries.push_back(&e);
    if (o_.sort_keys)
      std::sort(entries.begin(), entries.end(),
                [](const Map::Entry* a, const Map::Entry* b) { return a->first < b->first; });
    bool first = true;
    for (const Map::Entry* e : entries) {
      if (!first) out_.push_back(',');
      first = false;
      newline(depth + 1);
      write_string(out_, e->first, o_.ensure_ascii);
      out_ += o_.indent < 0 ? ":" : ": ";
      write(e->second, depth + 1);
    }
    newline(depth);
    out_.push_back('}');
  }

  std::string& out_;
  const JsonOptions& o_;
};

}  // namespace

std::string to_json_text(const Value& value, const JsonOptions& options) {
  std::string out;
  Writer(out, options).write(value, 0);
  return out;
}

std::string json_encode(const Value& value) { return to_json_text(value); }

}  // namespace zorv::coding
