#include "backend/memory_backend.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <utility>

#include "backend/filter_matcher.h"
#include "foundation/model/class_info.h"

namespace zorv::backend {

ObjectPtr copy_object(const ModelObject& object, bool keep_generated_default) {
  auto copy = std::make_shared<ModelObject>(object.cls());
  if (keep_generated_default || !object.is_generated_default()) {
    for (const auto& [name, value] : object.attributes()) copy->set_raw(name, value);
    return copy;
  }
  for (auto& [name, value] : object.to_hash()) {
    if (name == "type") continue;
    if (name == "_is_generated_default" && !keep_generated_default) continue;
    copy->set_raw(name, std::move(value));
  }
  return copy;
}

MemoryBackend::MemoryBackend(const Map& options, Backend* context)
    : ConfigDataBackend(options, context), tables_(object_types().size()) {
  for (const ObjectType& type : object_types()) {
    Table& t = table(type);
    std::vector<std::string> names = type.ident_attributes;
    for (const auto& name : type.store_key)
      if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    for (auto& name : names) t.values.push_back({name, {}, true});
  }
}

void MemoryBackend::index_row(Table& t, size_t row, const ModelObject* before) {
  const ModelObject& object = *t.rows[row];
  for (ValueIndex& index : t.values) {
    if (!index.usable) continue;
    const Value& value = object.get(index.attribute);
    if (!value.is_string()) {
      // Texts of other values do not compare as plain texts: stop using it.
      index.usable = false;
      index.rows.clear();
      continue;
    }
    if (before && before->get(index.attribute) == value) continue;
    index.rows[value.as_string()].push_back(row);
  }
}

std::optional<std::vector<size_t>> MemoryBackend::candidates(const Table& t,
                                                             const FilterMatcher& matcher) {
  const std::vector<size_t>* best_single = nullptr;
  std::optional<std::vector<size_t>> best;
  size_t best_size = SIZE_MAX;
  static const std::vector<size_t> kNone;
  for (const auto& constraint : matcher.exact_constraints()) {
    auto it = std::find_if(t.values.begin(), t.values.end(), [&](const ValueIndex& v) {
      return v.usable && v.attribute == *constraint.attribute;
    });
    if (it == t.values.end()) continue;
    size_t size = 0;
    const std::vector<size_t>* single = nullptr;
    for (const std::string& text : *constraint.texts) {
      auto found = it->rows.find(text);
      if (found == it->rows.end()) continue;
      size += found->second.size();
      single = &found->second;
    }
    if (size >= best_size) continue;
    best_size = size;
    if (constraint.texts->size() == 1) {
      best_single = single ? single : &kNone;
      best.reset();
    } else {
      best_single = nullptr;
      std::vector<size_t> rows;
      for (const std::string& text : *constraint.texts) {
        auto found = it->rows.find(text);
        if (found != it->rows.end())
          rows.insert(rows.end(), found->second.begin(), found->second.end());
      }
      best = std::move(rows);
    }
  }
  if (best_single) best = *best_single;
  if (best) {
    // Keep insertion order; a row may be listed twice after changes.
    std::sort(best->begin(), best->end());
    best->erase(std::unique(best->begin(), best->end()), best->end());
  }
  return best;
}

MemoryBackend::Table& MemoryBackend::table(const ObjectType& type) {
  return tables_[static_cast<size_t>(&type - object_types().data())];
}

size_t MemoryBackend::count(std::string_view prefix) const {
  const ObjectType* type = find_object_type(prefix);
  if (!type) return 0;
  ReaderLock lock(mutex_);
  const Table& t = tables_[static_cast<size_t>(type - object_types().data())];
  return t.rows.size() - t.dead;
}

std::string MemoryBackend::key_of(const ObjectType& type, const ModelObject& object) {
  std::string key;
  if (type.store_key.empty()) {
    for (const std::string& v : object.ident_values()) {
      key += v;
      key += '\x1f';
    }
  } else {
    for (const std::string& name : type.store_key) {
      const Value& v = object.get(name);
      key += v.is_string() ? v.as_string() : v.str();
      key += '\x1f';
    }
  }
  return key;
}

void MemoryBackend::store_insert(const ObjectType& type, const ObjectPtr& object) {
  // What is stored is a record, never a generated default any more.
  ObjectPtr copy = copy_object(*object, /*keep_generated_default=*/false);
  std::string key = key_of(type, *copy);
  WriterLock lock(mutex_);
  Table& t = table(type);
  auto [it, inserted] = t.index.try_emplace(std::move(key), t.rows.size());
  if (inserted) {
    t.rows.push_back(std::move(copy));
    index_row(t, it->second, nullptr);
  } else {
    ObjectPtr before = std::exchange(t.rows[it->second], std::move(copy));
    index_row(t, it->second, before.get());
  }
}

void MemoryBackend::store_update(const ObjectType& type, const ObjectPtr& object) {
  std::string key = key_of(type, *object);
  WriterLock lock(mutex_);
  Table& t = table(type);
  auto it = t.index.find(key);
  if (it == t.index.end()) return;
  // Update a copy so that a refused update leaves the record as it was.
  ObjectPtr updated = copy_object(*t.rows[it->second]);
  updated->update(*object, /*update_with_none_values=*/false);
  ObjectPtr before = std::exchange(t.rows[it->second], std::move(updated));
  index_row(t, it->second, before.get());
}

std::vector<ObjectPtr> MemoryBackend::store_get(const ObjectType& type,
                                                const std::vector<std::string>& attributes,
                                                const Map& filter) {
  FilterMatcher matcher(filter);
  std::vector<ObjectPtr> out;
  ReaderLock lock(mutex_);
  Table& t = table(type);
  if (auto rows = candidates(t, matcher)) {
    for (size_t i : *rows) {
      const ObjectPtr& row = t.rows[i];
      if (row && matcher.matches(*row)) out.push_back(copy_object(*row));
    }
    return out;
  }
  for (const ObjectPtr& row : t.rows)
    if (row && matcher.matches(*row)) out.push_back(copy_object(*row));
  return out;
}

void MemoryBackend::store_delete(const ObjectType& type, const std::vector<ObjectPtr>& objects) {
  std::vector<std::string> keys;
  keys.reserve(objects.size());
  for (const ObjectPtr& o : objects) keys.push_back(key_of(type, *o));
  WriterLock lock(mutex_);
  Table& t = table(type);
  for (const std::string& key : keys) {
    auto it = t.index.find(key);
    if (it == t.index.end()) continue;
    t.rows[it->second] = nullptr;
    t.index.erase(it);
    ++t.dead;
  }
  if (t.dead > 64 && t.dead * 2 > t.rows.size()) compact(type, t);
}

void MemoryBackend::compact(const ObjectType& type, Table& t) {
  std::vector<ObjectPtr> rows;
  rows.reserve(t.rows.size() - t.dead);
  for (auto& row : t.rows)
    if (row) rows.push_back(std::move(row));
  t.rows = std::move(rows);
  t.index.clear();
  for (ValueIndex& index : t.values) {
    index.rows.clear();
    index.usable = true;
  }
  for (size_t i = 0; i < t.rows.size(); ++i) {
    t.index.emplace(key_of(type, *t.rows[i]), i);
    index_row(t, i, nullptr);
  }
  t.dead = 0;
}

}  // namespace zorv::backend
