// Builds a Value from a stream of parse events (the JSON and MessagePack
// decoders). Enforces kMaxValueDepth and keeps map building linear: a
// repeated key keeps its first place and takes the last value, as Python's
// dict does. One builder per decode call.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/coding/depth_limit.h"
#include "foundation/errors.h"
#include "foundation/value.h"

namespace zorv::coding::internal {

// What a map under construction knows about its keys: a 64-bit filter of
// cheap key hashes (a key whose bit is clear cannot be a repeat), and from
// kLinearKeys entries on an index of key positions.
struct KeyIndex {
  uint64_t seen = 0;
  std::unique_ptr<std::unordered_map<std::string, size_t>> positions;
};

// Adds `key` to a map under construction with the dict rule above.
inline void insert_entry(Map& map, KeyIndex& index, std::string&& key, Value&& value) {
  constexpr size_t kLinearKeys = 32;
  if (!index.positions && map.size() < kLinearKeys) {
    uint64_t bit = 0;
    if (!key.empty())
      bit = uint64_t{1} << ((key.size() * 7 + static_cast<unsigned char>(key.back()) * 3 +
                             static_cast<unsigned char>(key[key.size() / 2])) &
                            63);
    if (key.empty() || (index.seen & bit)) {
      for (auto& e : map) {
        if (e.first.size() == key.size() && e.first == key) {
          e.second = std::move(value);
          return;
        }
      }
    }
    index.seen |= bit;
    map.append_new(std::move(key), std::move(value));
    return;
  }
  if (!index.positions) {
    index.positions = std::make_unique<std::unordered_map<std::string, size_t>>();
    size_t i = 0;
    for (const auto& e : map) index.positions->emplace(e.first, i++);
  }
  auto [it, fresh] = index.positions->emplace(key, map.size());
  if (fresh) {
    map.append_new(std::move(key), std::move(value));
  } else {
    (map.begin() + static_cast<std::ptrdiff_t>(it->second))->second = std::move(value);
  }
}

class ValueBuilder {
 public:
  void begin_list(size_t size_hint) {
    std::vector<Value> items;
    items.reserve(std::min<size_t>(size_hint, 1 << 16));
    push(Value(std::move(items)));
  }
  void begin_map(size_t size_hint) {
    Map map;
    map.reserve(std::min<size_t>(size_hint, 1 << 12));
    push(Value(std::move(map)));
  }
  void key(std::string key) { stack_.back().key = std::move(key); }
  void add(Value&& value) {
    if (stack_.empty()) {
      result_ = std::move(value);
      return;
    }
    Frame& f = stack_.back();
    if (f.container.is_list()) {
      f.container.as_list().push_back(std::move(value));
    } else {
      add_entry(f, std::move(value));
    }
  }
  void end() {
    Value done = std::move(stack_.back().container);
    stack_.pop_back();
    add(std::move(done));
  }
  bool in_map() const { return !stack_.empty() && stack_.back().container.is_map(); }
  Value take() { return std::move(result_); }

 private:
  struct Frame {
    Value container;
    std::string key;
    KeyIndex index;
  };

  void push(Value container) {
    check_depth(stack_.size() + 1);
    stack_.push_back(Frame{std::move(container), {}, {}});
  }

  static void add_entry(Frame& f, Value&& value) {
    insert_entry(f.container.as_map(), f.index, std::move(f.key), std::move(value));
  }

  std::vector<Frame> stack_;
  Value result_;
};

}  // namespace zorv::coding::internal
