// Construction of objects from arguments, fromHash and decode_ident.
#include <algorithm>

#include "foundation/errors.h"
#include "foundation/model/class_info.h"
#include "foundation/model/coerce.h"
#include "foundation/model/model_internal.h"

namespace zorv::model {
namespace {

std::string plural(size_t n, const char* word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

const Param* find_param(const ClassInfo& cls, std::string_view name) {
  for (const Param& p : cls.params)
    if (p.name == name) return &p;
  return nullptr;
}

}  // namespace

ObjectPtr construct(const ClassInfo& cls, std::vector<Value> positional, Map named) {
  const std::string fn = cls.name + ".__init__()";
  if (positional.size() > cls.params.size()) {
    throw TypeError(fn + " takes " + std::to_string(cls.params.size() + 1) +
                    " positional arguments but " + std::to_string(positional.size() + 1) +
                    " were given");
  }
  Args args;
  args.reserve(cls.params.size() + (cls.takes_further_attributes ? named.size() : 0));
  for (size_t i = 0; i < cls.params.size(); ++i) {
    const Param& p = cls.params[i];
    Value* given = named.get(p.name);
    if (i < positional.size()) {
      if (given) throw TypeError(fn + " got multiple values for argument '" + p.name + "'");
      args.set(p.name, std::move(positional[i]));
    } else if (given) {
      args.set(p.name, std::move(*given));
    } else if (!p.required) {
      args.set(p.name, p.default_value);
    }
  }
  std::vector<std::string> missing;
  for (const Param& p : cls.params)
    if (p.required && !args.contains(p.name)) missing.push_back(p.name);
  if (!missing.empty()) {
    std::string names;
    for (size_t i = 0; i < missing.size(); ++i) {
      if (i) names += (i + 1 == missing.size()) ? (missing.size() > 2 ? ", and " : " and ") : ", ";
      names += "'" + missing[i] + "'";
    }
    throw TypeError(fn + " missing " + plural(missing.size(), "required positional argument") +
                    ": " + names);
  }
  for (auto& [key, value] : named) {
    if (find_param(cls, key)) continue;
    if (!cls.takes_further_attributes)
      throw TypeError(fn + " got an unexpected keyword argument '" + key + "'");
    args.set(key, std::move(value));
  }
  auto obj = std::make_shared<ModelObject>(cls);
  obj->attributes().reserve(cls.params.size() + 1);
  cls.construct(*obj, args);
  return obj;
}

ObjectPtr construct(const ClassInfo& cls, Map named) { return construct(cls, {}, std::move(named)); }

Map& decode_ident(const ClassInfo& cls, Map& hash) {
  Value* found = hash.get("ident");
  if (!found) return hash;
  Value ident = std::move(*found);
  hash.erase("ident");
  if (ident.is_map()) {
    for (auto& [k, v] : ident.as_map()) hash.set(k, v);
    return hash;
  }
  const std::vector<std::string>& names = cls.mandatory_args;
  std::vector<Value> values;
  if (ident.is_string()) {
    const std::string& text = ident.as_string();
    size_t start = 0;
    while (true) {
      size_t pos = text.find(';', start);
      values.emplace_back(text.substr(start, pos == std::string::npos ? pos : pos - start));
      if (pos == std::string::npos) break;
      start = pos + 1;
    }
  } else if (ident.is_list()) {
    values = ident.as_list();
  }
  if (values.size() != names.size()) {
    // An ident whose values hold ";" cannot be split back; a map that already
    // carries every identity value is still a valid object.
    // (The root classes have no identity values: their wire form, ident "",
    // reads back.)
    bool complete = std::all_of(names.begin(), names.end(),
                                [&](const auto& n) { return hash.contains(n); });
    if (complete) {
      internal::log().debug("Ignoring ident {} that does not split into {}", ident.repr(),
                            internal::repr_list(names));
      return hash;
    }
    throw ValueError("Ident " + ident.str() + " does not match class '<class 'zorv." + cls.name +
                     "'>' constructor arguments " + internal::repr_list(names));
  }
  for (size_t i = 0; i < names.size(); ++i) hash.set(names[i], std::move(values[i]));
  return hash;
}

namespace {

ObjectPtr from_hash_impl(const ClassInfo& cls, Map& hash, bool movable) {
  const ClassInfo* target = &cls;
  if (Value* type = hash.get("type")) {
    if (type->is_string())
      if (const ClassInfo* named = find_class(type->as_string())) target = named;
    hash.erase("type");
  }
  if (target->from_hash) return target->from_hash(*target, hash);
  decode_ident(*target, hash);
  Map named;
  named.reserve(hash.size());
  for (auto& [key, value] : hash) {
    if (!target->is_possible_attribute(key) || key == "type") continue;
    named.set(key, movable ? std::move(value) : value);
  }
  return construct(*target, {}, std::move(named));
}

}  // namespace

ObjectPtr from_hash(const ClassInfo& cls, Map& hash) {
  if (copy_from_hash.load(std::memory_order_relaxed)) {
    Map copy = hash;
    return from_hash_impl(cls, copy, true);
  }
  return from_hash_impl(cls, hash, false);
}

ObjectPtr from_hash(const ClassInfo& cls, Map&& hash) { return from_hash_impl(cls, hash, true); }

}  // namespace zorv::model
