// Decoding a MessagePack result straight into model objects, one element of
// the top-level array at a time. An element that is a flat wire map (text keys,
// scalar values) of a class with the generic fromHash is bound to the class's
// constructor arguments right from the bytes: no map is built for it, and its
// texts land in argument slots reused from element to element. Anything else
// (nested values, repeated keys, idents that do not split, unknown or missing
// arguments) takes the general path for that element: decoded to a Value, then
// deserialize, which gives the exact result or error. A value the class refuses
// fails as deserialize fails, with the map fromHash would have shown.
#include <array>
#include <cstdint>
#include <unordered_map>

#include "foundation/coding/msgpack.h"
#include "foundation/coding/msgpack_reader.h"
#include "foundation/errors.h"
#include "foundation/model/model_internal.h"
#include "foundation/model/shared_values.h"
#include "foundation/model/wire.h"

namespace zorv::model {
namespace {

using coding::MsgpackReader;
using Type = MsgpackReader::Type;

constexpr size_t kMaxFlatEntries = 64;
constexpr size_t kNoParam = SIZE_MAX;

// Thrown by the flat decoder instead of refusing an element of a body whose
// framing is broken: the general path reports the framing first.
struct BrokenFraming {};

// Where a class's parameters are found by name, and which parameters the
// parts of an ident fill.
struct ClassPlan {
  const ClassInfo* cls = nullptr;
  std::unordered_map<std::string_view, size_t> param_of;
  // The key at each position of the last element and the parameter it named
  // (or kNoParam): elements of one class mostly come with their keys in one
  // order, so one comparison usually finds the parameter. The keys are views
  // into the body being decoded, which outlives the plan.
  std::vector<std::pair<std::string_view, size_t>> param_at;
  std::vector<size_t> ident_params;  // param index of each mandatory argument
};

class FlatDecoder {
 public:
  explicit FlatDecoder(std::string_view body) : body_(body) {}

  // True when the whole body is exactly one MessagePack value (checked once,
  // before the first element is refused or takes the general path).
  bool body_is_framed() {
    if (!framing_checked_) {
      MsgpackReader whole(body_);
      framed_ = whole.skip() && whole.at_end();
      framing_checked_ = true;
    }
    return framed_;
  }

  // The object of the element at the reader, or nullptr when it needs the
  // general path. A value the class refuses throws what deserialize throws.
  ObjectPtr decode(MsgpackReader& reader) {
    const size_t start = reader.offset();
    MsgpackReader::Item head = reader.next();
    if (head.type != Type::Map || head.count > kMaxFlatEntries) return nullptr;
    size_t n = head.count;
    const MsgpackReader::Item* type = nullptr;
    const MsgpackReader::Item* ident = nullptr;
    uint64_t seen = 0;  // cheap key filter for repeats
    for (size_t i = 0; i < n; ++i) {
      MsgpackReader::Item key = reader.next();
      if (key.type != Type::Str) return nullptr;
      MsgpackReader::Item value = reader.next();
      switch (value.type) {
        case Type::Nil:
        case Type::Bool:
        case Type::Int:
        case Type::Float:
        case Type::Str:
          break;
        default:
          return nullptr;
      }
      uint64_t bit = key_bit(key.text);
      if (seen & bit) {
        for (size_t j = 0; j < i; ++j)
          if (keys_[j] == key.text) return nullptr;
      }
      seen |= bit;
      keys_[i] = key.text;
      values_[i] = value;
      if (key.text == "type") type = &values_[i];
      if (key.text == "ident") ident = &values_[i];
    }
    if (!type || type->type != Type::Str) return nullptr;
    ClassPlan* plan = plan_for(type->text);
    if (!plan) return nullptr;
    const ClassInfo& cls = *plan->cls;
    if (cls.from_hash || cls.takes_further_attributes) return nullptr;

    size_t param_count = cls.params.size();
    if (slots_.size() < param_count) slots_.resize(param_count);
    std::array<const MsgpackReader::Item*, kMaxFlatEntries> given{};
    if (param_count > given.size()) return nullptr;
    if (plan->param_at.size() < n) plan->param_at.resize(n, {std::string_view(), kNoParam});
    for (size_t i = 0; i < n; ++i) {
      std::string_view key = keys_[i];
      auto& [known_key, param] = plan->param_at[i];
      if (known_key.data() == nullptr || known_key != key) {
        auto it = plan->param_of.find(key);
        param = it == plan->param_of.end() ? kNoParam : it->second;
        known_key = key;
      }
      if (param != kNoParam) {
        given[param] = &values_[i];
      } else if (key != "type" && key != "ident" && cls.is_possible_attribute(key)) {
        return nullptr;  // an unexpected keyword argument
      }
    }
    // The parts of a text ident take the place of the identity arguments.
    size_t parts = 0;
    if (ident) {
      if (ident->type != Type::Str) return nullptr;
      std::string_view text = ident->text;
      const size_t wanted = plan->ident_params.size();
      if (idents_.size() < wanted) idents_.resize(wanted);
      while (true) {
        size_t pos = text.find(';');
        if (parts == wanted) return nullptr;  // does not split into the identity
        assign_text(idents_[parts++], text.substr(0, pos));
        if (pos == std::string_view::npos) break;
        text.remove_prefix(pos + 1);
      }
      if (parts != wanted) return nullptr;
    }
    Args args(cls);
    for (size_t p = 0; p < param_count; ++p) {
      if (given[p]) {
        assign(slots_[p], *given[p]);
        args.bind(p, &slots_[p]);
      } else if (!cls.params[p].required) {
        args.bind(p, &cls.params[p].default_value);
      } else if (!ident) {
        return nullptr;  // a missing argument
      }
    }
    for (size_t j = 0; j < parts; ++j) args.bind(plan->ident_params[j], &idents_[j]);
    try {
      return internal::construct_bound(cls, args);
    } catch (const Exception& e) {
      if (!body_is_framed()) throw BrokenFraming{};
      // Shown as fromHash leaves the map: without "type", the ident split
      // into the identity.
      Value map = coding::msgpack_decode(reader.data().substr(start, reader.offset() - start));
      map.as_map().erase("type");
      decode_ident(cls, map.as_map());
      internal::refuse_object(map, e);
    }
  }

 private:
  static uint64_t key_bit(std::string_view key) {
    if (key.empty()) return 1;
    return uint64_t{1} << ((key.size() * 7 + static_cast<unsigned char>(key.back()) * 3 +
                            static_cast<unsigned char>(key[key.size() / 2])) &
                           63);
  }

  static void assign_text(Value& slot, std::string_view text) {
    if (slot.is_string())
      slot.as_string().assign(text.data(), text.size());  // keeps the slot's buffer
    else
      slot = Value(text);
  }

  static void assign(Value& slot, const MsgpackReader::Item& item) {
    switch (item.type) {
      case Type::Str:
        assign_text(slot, item.text);
        break;
      case Type::Nil:
        slot = Value();
        break;
      case Type::Bool:
        slot = Value(item.boolean);
        break;
      case Type::Int:
        slot = Value(static_cast<long long>(item.integer));
        break;
      default:
        slot = Value(item.number);
        break;
    }
  }

  ClassPlan* plan_for(std::string_view name) {
    if (last_ && last_->cls->name == name) return last_;
    const ClassInfo* cls = find_class(name);
    if (!cls) return nullptr;
    ClassPlan& plan = plans_[cls];
    if (!plan.cls) {
      plan.cls = cls;
      for (size_t i = 0; i < cls->params.size(); ++i) {
        plan.param_of.emplace(cls->params[i].name, i);
        if (cls->params[i].required) plan.ident_params.push_back(i);
      }
    }
    last_ = &plan;
    return last_;
  }

  std::array<std::string_view, kMaxFlatEntries> keys_;
  std::array<MsgpackReader::Item, kMaxFlatEntries> values_;
  std::vector<Value> slots_;   // argument values, reused between elements
  std::vector<Value> idents_;  // the parts of the current ident
  std::unordered_map<const ClassInfo*, ClassPlan> plans_;
  ClassPlan* last_ = nullptr;
  std::string_view body_;
  bool framing_checked_ = false;
  bool framed_ = false;
};

// Element count of a top-level array, advancing past its header.
bool read_array_header(MsgpackReader& reader, size_t& count) {
  MsgpackReader::Item head = reader.next();
  if (head.type != Type::Array) return false;
  count = head.count;
  return true;
}

}  // namespace

// A body that is not exactly one value fails as the general path fails (with
// the framing error), whatever its elements hold: the framing is checked
// before any element is refused or decoded on its own.
Value deserialize_msgpack(std::string_view data, bool deep) {
  MsgpackReader reader(data);
  size_t count = 0;
  if (!read_array_header(reader, count)) return deserialize(coding::msgpack_decode(data), deep);
  internal::SharingScope share;  // repeated texts are checked and stored once
  std::vector<Value> items;
  items.reserve(std::min<size_t>(count, data.size()));
  FlatDecoder flat(data);
  for (size_t i = 0; i < count; ++i) {
    const size_t start = reader.offset();
    try {
      if (ObjectPtr obj = flat.decode(reader)) {
        items.emplace_back(std::move(obj));
        continue;
      }
    } catch (const BrokenFraming&) {
      return deserialize(coding::msgpack_decode(data), deep);
    }
    MsgpackReader element(data, start);
    if (!flat.body_is_framed() || !element.skip())
      return deserialize(coding::msgpack_decode(data), deep);
    reader = element;
    items.push_back(
        deserialize(coding::msgpack_decode(data.substr(start, element.offset() - start)), deep));
  }
  if (!reader.at_end()) return deserialize(coding::msgpack_decode(data), deep);
  return Value(std::move(items));
}

}  // namespace zorv::model
