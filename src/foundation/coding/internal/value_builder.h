// Builds a Value from a stream of parse events (the JSON and MessagePack
// decoders). Enforces kMaxValueDepth and keeps map building linear: a
// repeated key keeps its first place and takes the last value, as Python's
// dict does. One builder per decode call.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/coding/depth_limit.h"
#include "foundation/errors.h"
#include "foundation/value.h"

namespace zorv::coding::internal {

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
  void add(Value value) {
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
    std::unique_ptr<std::unordered_map<std::string, size_t>> index;
  };
  static constexpr size_t kLinearKeys = 16;

  void push(Value container) {
    check_depth(stack_.size() + 1);
    stack_.push_back(Frame{std::move(container), {}, nullptr});
  }

  static void add_entry(Frame& f, Value value) {
    Map& map = f.container.as_map();
    if (!f.index && map.size() < kLinearKeys) {
      if (Value* old = map.get(f.key)) {
        *old = std::move(value);
      } else {
        map.append_new(std::move(f.key), std::move(value));
      }
      return;
    }
    if (!f.index) {
      f.index = std::make_unique<std::unordered_map<std::string, size_t>>();
      size_t i = 0;
      for (const auto& e : map) f.index->emplace(e.first, i++);
    }
    auto [it, fresh] = f.index->emplace(f.key, map.size());
    if (fresh) {
      map.append_new(std::move(f.key), std::move(value));
    } else {
      (map.begin() + static_cast<std::ptrdiff_t>(it->second))->second = std::move(value);
    }
  }

  std::vector<Frame> stack_;
  Value result_;
};

}  // namespace zorv::coding::internal
