// Construction steps and text-form helpers of the class tables, and the three
// root classes.
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <ctime>

#include "foundation/errors.h"
#include "foundation/model/coerce.h"
#include "foundation/model/model_internal.h"

namespace zorv::model::internal {

namespace {

// What a construction step needs to know about an attribute name of a class:
// its slot, setter and parameter. The steps name attributes by literals, so
// the answers are kept per thread by the literal's address.
struct NameInfo {
  const ClassInfo* cls = nullptr;
  const char* literal = nullptr;
  std::string_view name;
  int slot = -1;
  int param = -1;
  const Setter* setter = nullptr;
};

const NameInfo& resolve(const ModelObject& o, const char* literal) {
  constexpr size_t kEntries = 1024;
  thread_local std::array<NameInfo, kEntries> cache;
  const ClassInfo& cls = o.cls();
  const uint64_t key = reinterpret_cast<uintptr_t>(&cls) * 0x9e3779b97f4a7c15u ^
                       reinterpret_cast<uintptr_t>(literal);
  NameInfo& e = cache[(key ^ (key >> 29)) % kEntries];
  if (e.cls != &cls || e.literal != literal) {
    e.cls = &cls;
    e.literal = literal;
    e.name = literal;
    e.slot = cls.slot_of(e.name);
    e.setter = cls.setter(e.name);
    e.param = -1;
    for (size_t i = 0; i < cls.params.size(); ++i)
      if (cls.params[i].name == e.name) e.param = static_cast<int>(i);
  }
  return e;
}

}  // namespace

void init_null(ModelObject& o, std::initializer_list<const char*> names) {
  for (const char* n : names) {
    const NameInfo& info = resolve(o, n);
    o.set_raw_resolved(info.slot, info.name, Value());
  }
}

void set_given(ModelObject& o, const Args& a, std::initializer_list<const char*> names) {
  for (const char* n : names) {
    const NameInfo& info = resolve(o, n);
    const Value* v = &a.cls() == &o.cls() ? a.get(info.param, info.name) : a.get(info.name);
    if (v && !v->is_null()) o.set_resolved(info.setter, info.name, *v);
  }
}

void set_always(ModelObject& o, const Args& a, std::initializer_list<const char*> names) {
  static const Value kNone;
  for (const char* n : names) {
    const NameInfo& info = resolve(o, n);
    const Value* v = &a.cls() == &o.cls() ? a.get(info.param, info.name) : a.get(info.name);
    o.set_resolved(info.setter, info.name, v ? *v : kNone);
  }
}

void default_direct(ModelObject& o, const char* name, Value value) {
  if (o.get(name).is_null()) o.set_raw(name, std::move(value));
}

void default_setter(ModelObject& o, const char* name, Value value) {
  if (o.get(name).is_null()) o.set(name, value);
}

Args boolean_value_args(const Args& a) {
  Args base = a;
  base.set("possibleValues", Value::list({true, false}));
  base.set("editable", false);
  base.set("multiValue", false);
  return base;
}

std::vector<Param> params(std::initializer_list<const char*> required,
                          std::initializer_list<const char*> optional) {
  std::vector<Param> out;
  for (const char* n : required) out.push_back(Param{n, true, Value()});
  for (const char* n : optional) out.push_back(Param{n, false, Value()});
  return out;
}

Setter coerced(const char* attribute, Coercion coerce) {
  return Setter{attribute, coerce, nullptr};
}

void foreign_ids(ClassInfo& c, std::initializer_list<const char*> names) {
  c.own_foreign_ids = true;
  c.foreign_id_attributes.assign(names.begin(), names.end());
}

std::vector<Value> sorted_values(std::vector<Value> values) {
  // Merge sort on Python's "<" alone: stable, and a comparison that throws or
  // is not a strict weak order (NaN) can never run out of bounds.
  std::vector<Value> buffer(values.size());
  for (size_t width = 1; width < values.size(); width *= 2) {
    for (size_t lo = 0; lo < values.size(); lo += 2 * width) {
      size_t mid = std::min(lo + width, values.size()),
             hi = std::min(lo + 2 * width, values.size());
      size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) buffer[k++] = values[j].less(values[i]) ? values[j++] : values[i++];
      while (i < mid) buffer[k++] = values[i++];
      while (j < hi) buffer[k++] = values[j++];
    }
    values.swap(buffer);
  }
  return values;
}

std::string quoted_piece(const ModelObject& o, const char* name) {
  return std::string(name) + "='" + coerce::forceString(o.get(name)).as_string() + "'";
}

std::string plain_piece(const ModelObject& o, const char* name) {
  return std::string(name) + "=" + coerce::forceString(o.get(name)).as_string();
}

std::string text_form_of(const ModelObject& o, const std::vector<std::string>& pieces) {
  std::string s = "<" + o.class_name() + "(";
  for (size_t i = 0; i < pieces.size(); ++i) s += (i ? ", " : "") + pieces[i];
  return s + ")>";
}

std::string generic_text_form(const ModelObject& o) {
  std::vector<std::string> pieces;
  for (const std::string& name : o.ident_attributes())
    if (o.has(name)) pieces.push_back(quoted_piece(o, name.c_str()));
  return text_form_of(o, pieces);
}

bool is_empty_value(const Value& v) {
  if (v.is_null()) return true;
  if (v.is_string()) return v.as_string().empty();
  if (v.is_list() || v.is_map()) return v.size() == 0;
  return false;
}

std::string repr_list(const std::vector<std::string>& names) { return text_list(names).repr(); }

Value text_list(const std::vector<std::string>& names) {
  std::vector<Value> items(names.begin(), names.end());
  return Value(std::move(items));
}

std::string timestamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

std::string generate_host_key() {
  unsigned char raw[16];
  if (RAND_bytes(raw, sizeof raw) != 1) throw RuntimeError("Failed to generate random host key");
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

logging::Logger& log() {
  static logging::Logger& logger = logging::get_logger("zorvcommon.general");
  return logger;
}

void define_core_classes(Registry& r) {
  ClassInfo& base = r.add("BaseObject", nullptr);
  base.construct = [](ModelObject&, Args&) {};
  base.set_defaults = [](ModelObject&) {};
  r.add("Entity", "BaseObject").construct = base.construct;
  r.add("Relationship", "BaseObject").construct = base.construct;
}

}  // namespace zorv::model::internal
