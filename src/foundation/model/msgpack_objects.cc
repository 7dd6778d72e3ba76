// Decoding a MessagePack result straight into model objects, one element of
// the top-level array at a time. An element that is a flat wire map (text keys,
// scalar values) of a class with the generic fromHash is bound to the class's
// constructor arguments right from the bytes: no map is built for it, and its
// texts land in argument slots reused from element to element. Anything else
// (nested values, repeated keys, idents that do not split, unknown or missing
// arguments) takes the general path for that element: decoded to a Value, then
// deserialize, which gives the exact result or error. A value the class refuses
// fails as deserialize fails, with the map fromHash would have shown.
//
// For classes whose construction only runs the generic steps, the first
// element of each shape of arguments (which come from the map, which are null,
// which from the ident) is constructed with its steps recorded; later
// elements of that shape take the same steps straight from the bytes, without
// argument values or the construction machinery in between.
//
// A large result is decoded by several threads, each with its own decoder, on
// runs of elements found by one pass over the body. The runs are joined in
// order. Whenever an element would take the general path, be refused or
// write a log record, the threads give up and the body is decoded by the
// calling thread alone, so results, errors and records are always those of
// one thread going through the elements in order.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "foundation/coding/msgpack.h"
#include "foundation/coding/msgpack_reader.h"
#include "foundation/errors.h"
#include "foundation/logging/logger.h"
#include "foundation/model/model_internal.h"
#include "foundation/model/shared_values.h"
#include "foundation/model/wire.h"

namespace zorv::model {
namespace {

using coding::MsgpackReader;
using Type = MsgpackReader::Type;
using model::Cell;

constexpr size_t kMaxFlatEntries = 64;
constexpr size_t kNoParam = SIZE_MAX;
// Shapes of arguments recorded per class; elements of further shapes are
// built by the construction machinery.
constexpr size_t kMaxShapes = 16;
constexpr size_t kMaxPendingCells = 32;

// Thrown by the flat decoder instead of refusing an element of a body whose
// framing is broken: the general path reports the framing first.
struct BrokenFraming {};

uint64_t load64(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

uint32_t load32(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Equality of short texts without a call: keys and values are mostly short.
bool same_text(std::string_view a, std::string_view b) {
  const size_t n = a.size();
  if (n != b.size()) return false;
  const char* p = a.data();
  const char* q = b.data();
  if (n >= 8) {
    if (n > 16) return std::memcmp(p, q, n) == 0;
    return load64(p) == load64(q) && load64(p + n - 8) == load64(q + n - 8);
  }
  if (n >= 4) return load32(p) == load32(q) && load32(p + n - 4) == load32(q + n - 4);
  for (size_t i = 0; i < n; ++i)
    if (p[i] != q[i]) return false;
  return true;
}

// The place of a text among a step's recent texts.
size_t recent_place(std::string_view text, size_t places) {
  const size_t n = text.size();
  uint64_t h = n * 0x9e3779b97f4a7c15u;
  if (n >= 8) {
    h ^= load64(text.data()) ^ (load64(text.data() + n - 8) * 0xc2b2ae3d27d4eb4fu);
  } else {
    for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<unsigned char>(text[i])) * 0x100000001b3u;
  }
  h ^= h >> 29;
  h *= 0xbf58476d1ce4e5b9u;
  return (h >> 40) & (places - 1);
}

// The recorded construction steps of one shape of arguments (which come from
// the map, which are null, which come from the ident) of a class whose
// construction depends on nothing else. Each step that stores an argument
// keeps the cells of the texts it took lately, one per place of a small
// table: elements mostly repeat a few values.
struct Replay {
  static constexpr size_t kPlaces = 32;  // per step
  struct Recent {
    std::string text;
    Cell* cell = nullptr;  // a held reference
  };

  std::string shape;
  bool usable = false;
  std::vector<internal::RecordedStep> steps;
  std::vector<Recent> recent;  // kPlaces per step
  Value scratch;

  Replay() = default;
  Replay(const Replay&) = delete;
  Replay& operator=(const Replay&) = delete;
  ~Replay() {
    for (Recent& r : recent)
      if (r.cell) internal::cell_unref(r.cell);
  }

  // A new reference to the cell step `k` stores for the text `text`.
  Cell* cell_of(size_t k, std::string_view text) {
    Recent& r = recent[k * kPlaces + recent_place(text, kPlaces)];
    if (r.cell && same_text(r.text, text)) return internal::cell_ref(r.cell);
    const internal::RecordedStep& step = steps[k];
    Cell* c = nullptr;
    if (step.kind == internal::RecordedStep::Kind::Coerced) {
      c = internal::coerced_text_cell(step.coerce, text);
      if (!c) {
        // The coercion's argument, in a text reused from call to call.
        if (scratch.is_string())
          scratch.as_string().assign(text.data(), text.size());
        else
          scratch = Value(text);
        c = internal::make_cell(step.coerce(scratch));
      }
    } else {
      c = internal::make_cell(Value(text));
    }
    if (r.cell) internal::cell_unref(r.cell);
    r.cell = internal::cell_ref(c);
    r.text.assign(text.data(), text.size());
    return c;
  }
};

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
  std::vector<std::unique_ptr<Replay>> replays;

  Replay* replay_for(std::string_view shape) {
    for (auto& r : replays)
      if (r->shape == shape) return r.get();
    return nullptr;
  }
  void add_replay(std::string_view shape, bool usable, std::vector<internal::RecordedStep> steps) {
    auto r = std::make_unique<Replay>();
    r->shape = shape;
    r->usable = usable;
    r->recent.resize(steps.size() * Replay::kPlaces);
    r->steps = std::move(steps);
    replays.push_back(std::move(r));
  }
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
    if (param_count > kMaxFlatEntries) return nullptr;
    auto& given = given_;  // the map's value of each parameter, or nullptr
    std::fill(given.begin(), given.begin() + static_cast<ptrdiff_t>(param_count), nullptr);
    if (plan->param_at.size() < n) plan->param_at.resize(n, {std::string_view(), kNoParam});
    for (size_t i = 0; i < n; ++i) {
      std::string_view key = keys_[i];
      auto& [known_key, param] = plan->param_at[i];
      if (known_key.data() == nullptr || !same_text(known_key, key)) {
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
    auto& part_text = part_text_;  // read for the parameters the ident fills
    if (ident) {
      if (ident->type != Type::Str) return nullptr;
      std::string_view text = ident->text;
      const size_t wanted = plan->ident_params.size();
      while (true) {
        size_t pos = text.find(';');
        if (parts == wanted) return nullptr;  // does not split into the identity
        part_text[plan->ident_params[parts++]] = text.substr(0, pos);
        if (pos == std::string_view::npos) break;
        text.remove_prefix(pos + 1);
      }
      if (parts != wanted) return nullptr;
    }
    // Where each argument comes from: 'v' a value of the map, 'n' a null of
    // the map, 'i' a part of the ident, 'd' the parameter's default.
    std::array<char, kMaxFlatEntries> shape_of;
    for (size_t p = 0; p < param_count; ++p) {
      if (given[p])
        shape_of[p] = given[p]->type == Type::Nil ? 'n' : 'v';
      else if (cls.params[p].required && !ident)
        return nullptr;  // a missing argument
      else
        shape_of[p] = 'd';
    }
    for (size_t j = 0; j < parts; ++j) shape_of[plan->ident_params[j]] = 'i';
    const std::string_view shape(shape_of.data(), param_count);
    Replay* replay = plan->replay_for(shape);
    try {
      if (replay && replay->usable) return run(*replay, cls, given, part_text, shape);
      Args args(cls);
      std::array<const Value*, kMaxFlatEntries> bound{};
      for (size_t p = 0; p < param_count; ++p) {
        switch (shape[p]) {
          case 'i':
            assign_text(slots_[p], part_text[p]);
            bound[p] = &slots_[p];
            break;
          case 'd':
            bound[p] = &cls.params[p].default_value;
            break;
          default:
            assign(slots_[p], *given[p]);
            bound[p] = &slots_[p];
            break;
        }
        args.bind(p, bound[p]);
      }
      if (replay || plan->replays.size() >= kMaxShapes) return internal::construct_bound(cls, args);
      // The first element of this shape: its construction is recorded.
      internal::StepRecorder recorder;
      recorder.bound.assign(bound.begin(), bound.begin() + static_cast<ptrdiff_t>(param_count));
      auto obj = ModelObject::create(cls);
      recorder.target = obj.get();
      {
        struct Recording {
          explicit Recording(internal::StepRecorder* r) : outer(internal::t_recorder) {
            internal::t_recorder = r;
          }
          ~Recording() { internal::t_recorder = outer; }
          internal::StepRecorder* outer;
        } recording(&recorder);
        cls.construct(*obj, args);
      }
      obj->learn_key_order();
      plan->add_replay(shape, cls.plain_steps && recorder.usable, std::move(recorder.steps));
      return obj;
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

  // An element built by taking the recorded steps of its shape again.
  ObjectPtr run(Replay& r, const ClassInfo& cls,
                const std::array<const MsgpackReader::Item*, kMaxFlatEntries>& given,
                const std::array<std::string_view, kMaxFlatEntries>& part_text,
                std::string_view shape) {
    static const Value kNone;
    // The argument of parameter `p` as a value.
    auto argument = [&](uint32_t p) -> const Value& {
      switch (shape[p]) {
        case 'i':
          assign_text(slots_[p], part_text[p]);
          return slots_[p];
        case 'n':
          return kNone;
        case 'd':
          return cls.params[p].default_value;
        default:
          assign(slots_[p], *given[p]);
          return slots_[p];
      }
    };
    auto obj = ModelObject::create(cls);
    // The cells are stored in runs (a custom setter stores on its own).
    std::array<std::pair<uint32_t, Cell*>, kMaxPendingCells> pending;
    size_t count = 0;
    struct Release {  // the cells not stored when a coercion refuses a value
      std::array<std::pair<uint32_t, Cell*>, kMaxPendingCells>& cells;
      size_t& count;
      ~Release() {
        for (size_t i = 0; i < count; ++i) internal::cell_unref(cells[i].second);
      }
    } release{pending, count};
    auto flush = [&] {
      obj->put_cells(pending.data(), count);
      count = 0;
    };
    for (size_t k = 0; k < r.steps.size(); ++k) {
      const internal::RecordedStep& step = r.steps[k];
      using Kind = internal::RecordedStep::Kind;
      if (count == pending.size()) flush();
      if (step.kind == Kind::Fixed) {
        pending[count++] = {step.slot, step.cell};  // never freed: no reference to take
        continue;
      }
      if (step.kind == Kind::Custom) {
        flush();
        step.custom(*obj, argument(step.param));
        continue;
      }
      const char from = shape[step.param];
      Cell* cell = nullptr;
      if (from == 'i' || (from == 'v' && given[step.param]->type == Type::Str)) {
        const std::string_view text = from == 'i' ? part_text[step.param] : given[step.param]->text;
        cell = r.cell_of(k, text);
      } else {
        const Value& in = argument(step.param);
        if (step.kind == Kind::Plain)
          cell = internal::make_cell(in);
        else if (!(cell = internal::coerced_cell(step.coerce, in)))
          cell = internal::make_cell(step.coerce(in));
      }
      pending[count++] = {step.slot, cell};
    }
    flush();
    obj->learn_key_order();
    return obj;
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
  std::array<const MsgpackReader::Item*, kMaxFlatEntries> given_;
  std::array<std::string_view, kMaxFlatEntries> part_text_;
  std::vector<Value> slots_;  // argument values, reused between elements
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

// Elements per run handed to a thread, and the smallest result worth threads.
constexpr size_t kRunElements = 2048;
constexpr size_t kParallelMinElements = 8 * kRunElements;
constexpr size_t kMaxThreads = 8;

// The elements of a well-framed body of `count` elements (the reader just past
// the array's header) decoded by several threads, or nothing when the body is
// not framed or any element needs the caller's thread (see above).
std::optional<Value> decode_in_parallel(std::string_view data, MsgpackReader reader, size_t count) {
  const size_t threads = std::min<size_t>(std::thread::hardware_concurrency(), kMaxThreads);
  if (threads < 2) return std::nullopt;
  std::vector<size_t> run_starts;
  run_starts.reserve(count / kRunElements + 1);
  for (size_t i = 0; i < count; ++i) {
    if (i % kRunElements == 0) run_starts.push_back(reader.offset());
    if (!reader.skip()) return std::nullopt;
  }
  if (!reader.at_end()) return std::nullopt;

  const size_t runs = run_starts.size();
  std::vector<Value> items(count);  // each thread fills the places of its runs
  std::atomic<size_t> next_run{0};
  std::atomic<bool> given_up{false};
  auto decode_runs = [&] {
    internal::SharingScope share;
    logging::HeldBackRecords held_back;
    FlatDecoder flat(data);
    for (size_t r = next_run++; r < runs && !given_up.load(std::memory_order_relaxed);
         r = next_run++) {
      MsgpackReader element(data, run_starts[r]);
      const size_t first = r * kRunElements;
      const size_t end = std::min(first + kRunElements, count);
      for (size_t i = first; i < end; ++i) {
        ObjectPtr obj;
        try {
          obj = flat.decode(element);
        } catch (...) {
        }
        if (!obj || held_back.count() != 0) {
          given_up = true;
          return;
        }
        items[i] = Value(std::move(obj));
      }
    }
  };
  auto work = [&]() noexcept {
    try {
      decode_runs();
    } catch (...) {
      given_up = true;
    }
  };
  {
    std::vector<std::jthread> helpers;
    helpers.reserve(threads - 1);
    try {
      for (size_t t = 1; t < threads; ++t) helpers.emplace_back(work);
    } catch (const std::system_error&) {
      // Fewer threads than hoped for: those running share the runs.
    }
    work();
  }
  if (given_up) return std::nullopt;
  return Value(std::move(items));
}

}  // namespace

// A body that is not exactly one value fails as the general path fails (with
// the framing error), whatever its elements hold: the framing is checked
// before any element is refused or decoded on its own.
Value deserialize_msgpack(std::string_view data, bool deep) {
  MsgpackReader reader(data);
  size_t count = 0;
  if (!read_array_header(reader, count)) return deserialize(coding::msgpack_decode(data), deep);
  if (count >= kParallelMinElements)
    if (auto items = decode_in_parallel(data, reader, count)) return std::move(*items);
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
