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

// Binds positional arguments, then the entries of `named`, to the parameters
// of `cls` and builds the object. With `from_map`, entries that no class of the
// registry knows are ignored (fromHash).
ObjectPtr bind_and_construct(const ClassInfo& cls, const std::vector<Value>& positional,
                             const Map& named, bool from_map) {
  const std::string fn = cls.name + ".__init__()";
  if (positional.size() > cls.params.size()) {
    throw TypeError(fn + " takes " + std::to_string(cls.params.size() + 1) +
                    " positional arguments but " + std::to_string(positional.size() + 1) +
                    " were given");
  }
  Args args(cls);
  std::vector<std::string> missing;
  size_t used = 0;  // entries of `named` bound to parameters
  for (size_t i = 0; i < cls.params.size(); ++i) {
    const Param& p = cls.params[i];
    const Value* given = named.get(p.name);
    if (i < positional.size()) {
      if (given) throw TypeError(fn + " got multiple values for argument '" + p.name + "'");
      args.bind(i, &positional[i]);
    } else if (given) {
      args.bind(i, given);
      ++used;
    } else if (!p.required) {
      args.bind(i, &p.default_value);
    } else {
      missing.push_back(p.name);
    }
  }
  if (!missing.empty()) {
    std::string names;
    for (size_t i = 0; i < missing.size(); ++i) {
      if (i) names += (i + 1 == missing.size()) ? (missing.size() > 2 ? ", and " : " and ") : ", ";
      names += "'" + missing[i] + "'";
    }
    throw TypeError(fn + " missing " + plural(missing.size(), "required positional argument") +
                    ": " + names);
  }
  if (used < named.size()) {
    for (const auto& [key, value] : named) {
      if (find_param(cls, key)) continue;
      if (from_map && (key == "type" || !cls.is_possible_attribute(key))) continue;
      if (!cls.takes_further_attributes)
        throw TypeError(fn + " got an unexpected keyword argument '" + key + "'");
      args.add_further(key, &value);
    }
  }
  return internal::construct_bound(cls, args);
}

}  // namespace

namespace internal {

ObjectPtr construct_bound(const ClassInfo& cls, Args& args) {
  auto obj = ModelObject::create(cls);
  cls.construct(*obj, args);
  obj->learn_key_order();
  return obj;
}

}  // namespace internal

Args::Args(const ClassInfo& cls) : cls_(&cls), param_count_(cls.params.size()) {
  if (param_count_ > kInlineParams) more_.assign(param_count_ - kInlineParams, nullptr);
}

const Value* Args::get(std::string_view name) const {
  for (const auto& [key, value] : overrides_)
    if (key == name) return &value;
  // Constructions ask in parameter order mostly: start after the last hit.
  for (size_t n = 0, size = param_count_; n < size; ++n) {
    size_t i = hint_ + n < size ? hint_ + n : hint_ + n - size;
    if (cls_->params[i].name == name) {
      hint_ = i + 1 < size ? i + 1 : 0;
      return slot(i);
    }
  }
  for (const auto& [key, value] : further_)
    if (key == name) return value;
  return nullptr;
}

const Value* Args::get(int param, std::string_view name) const {
  for (const auto& [key, value] : overrides_)
    if (key == name) return &value;
  if (param >= 0) return slot(static_cast<size_t>(param));
  for (const auto& [key, value] : further_)
    if (key == name) return value;
  return nullptr;
}

const Value& Args::at(std::string_view name) const {
  static const Value null;
  const Value* v = get(name);
  return v ? *v : null;
}

void Args::set(std::string_view name, Value value) {
  for (auto& [key, existing] : overrides_)
    if (key == name) {
      existing = std::move(value);
      return;
    }
  overrides_.emplace_back(std::string(name), std::move(value));
}

ObjectPtr construct(const ClassInfo& cls, std::vector<Value> positional, Map named) {
  return bind_and_construct(cls, positional, named, false);
}

ObjectPtr construct(const ClassInfo& cls, Map named) {
  return construct(cls, {}, std::move(named));
}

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
    bool complete =
        std::all_of(names.begin(), names.end(), [&](const auto& n) { return hash.contains(n); });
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
  (void)movable;  // the arguments are read in place, never copied
  return bind_and_construct(*target, {}, hash, true);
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
