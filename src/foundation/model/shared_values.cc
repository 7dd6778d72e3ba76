#include "foundation/model/shared_values.h"

#include <sys/random.h>

#include <array>
#include <cstring>

namespace zorv::model::internal {
namespace {

// Texts up to this many bytes are shared; longer ones are rarely repeated.
constexpr size_t kShortText = 64;
// A kind of value stops being looked up once this many lookups missed and
// most of them did (ids unique to each record).
constexpr uint32_t kTrialMisses = 2048;
// The table never grows past this many entries, and no lookup probes more
// than this many places (colliding texts are then simply not shared).
constexpr size_t kMaxEntries = size_t{1} << 18;
constexpr size_t kMaxProbes = 32;

struct Immortals {
  static constexpr int64_t kLowInt = -16, kHighInt = 1024;
  Cell null{Value(), kImmortal};
  Cell yes{Value(true), kImmortal};
  Cell no{Value(false), kImmortal};
  std::vector<Cell*> ints;
  Immortals() {
    for (int64_t i = kLowInt; i < kHighInt; ++i)
      ints.push_back(new Cell(Value(static_cast<long long>(i)), kImmortal));
  }
};

Immortals& immortals() {
  static Immortals* all = new Immortals;  // never freed: cells may outlive statics
  return *all;
}

// A per-process random seed: texts come from outside.
const uint64_t kSeed = [] {
  uint64_t seed = 0;
  if (getrandom(&seed, sizeof seed, 0) != sizeof seed)
    seed = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&seed));
  return seed;
}();

uint64_t mix(uint64_t h) {
  h ^= h >> 32;
  h *= 0xd6e8feb86659fd93u;
  h ^= h >> 32;
  return h;
}

size_t hash_of(Coercion fn, std::string_view key) {
  uint64_t h = kSeed ^ (reinterpret_cast<uintptr_t>(fn) * 0x9e3779b97f4a7c15u) ^ key.size();
  size_t i = 0;
  for (; i + 8 <= key.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, key.data() + i, 8);
    h = mix(h ^ word);
  }
  uint64_t tail = 0;
  std::memcpy(&tail, key.data() + i, key.size() - i);
  return mix(h ^ tail ^ (uint64_t{0x5a} << 56));
}

class Table {
 public:
  ~Table() {
    for (Entry& e : entries_) cell_unref(e.cell);
  }

  // A new reference to the cell remembered for (`fn`, `key`), or nullptr
  // with `hash` set to the key's hash. Also decides whether `fn`'s values
  // are worth remembering at all.
  Cell* find(Coercion fn, std::string_view key, size_t& hash, bool& worth) {
    Stats& st = stats(fn);
    worth = !st.off;
    if (st.off) return nullptr;
    ++st.lookups;
    // Records often repeat the previous record's value.
    if (st.last && entries_[st.last - 1].key == key) return cell_ref(entries_[st.last - 1].cell);
    hash = hash_of(fn, key);
    if (!index_.empty()) {
      const size_t mask = index_.size() - 1;
      size_t i = hash & mask;
      for (size_t probes = 0; probes < kMaxProbes; ++probes, i = (i + 1) & mask) {
        const uint32_t at = index_[i];
        if (at == 0) break;
        const Entry& e = entries_[at - 1];
        if (e.hash == hash && e.fn == fn && e.key == key) {
          st.last = at;
          return cell_ref(e.cell);
        }
      }
    }
    if (++st.misses >= kTrialMisses && st.misses * 4 > st.lookups * 3) st.off = true;
    return nullptr;
  }

  // Remembers `cell` (taking a new reference) for (`fn`, `key`).
  void insert(Coercion fn, std::string_view key, size_t hash, Cell* cell) {
    if (entries_.size() >= kMaxEntries) return;
    if ((entries_.size() + 1) * 2 > index_.size()) grow();
    entries_.push_back(Entry{hash, fn, std::string(key), cell_ref(cell)});
    if (!place(entries_.size() - 1)) {
      cell_unref(entries_.back().cell);
      entries_.pop_back();
      return;
    }
    stats(fn).last = static_cast<uint32_t>(entries_.size());
  }

 private:
  struct Entry {
    size_t hash;
    Coercion fn;  // nullptr: the text itself
    std::string key;
    Cell* cell;
  };
  struct Stats {
    Coercion fn = nullptr;
    uint32_t lookups = 0, misses = 0;
    uint32_t last = 0;  // entry + 1 of the last value found or added
    bool off = false;
  };

  // The statistics of `fn` (nullptr: plain texts). There are far fewer
  // coercions than places; past that, a coercion is never remembered.
  Stats& stats(Coercion fn) {
    if (!fn) return plain_;
    size_t i = (reinterpret_cast<uintptr_t>(fn) >> 4) % stats_.size();
    for (size_t n = 0; n < stats_.size(); ++n, i = (i + 1) % stats_.size()) {
      Stats& s = stats_[i];
      if (s.fn == fn) return s;
      if (!s.fn) {
        s.fn = fn;
        return s;
      }
    }
    full_.off = true;
    return full_;
  }

  // False when the entry's run of the index is too long (it is then not
  // placed and never found: a lookup gives up after as many probes).
  bool place(size_t entry) {
    const size_t mask = index_.size() - 1;
    size_t i = entries_[entry].hash & mask;
    for (size_t probes = 0; index_[i]; ++probes, i = (i + 1) & mask)
      if (probes + 1 >= kMaxProbes) return false;
    index_[i] = static_cast<uint32_t>(entry + 1);
    return true;
  }

  void grow() {
    index_.assign(index_.empty() ? 1024 : index_.size() * 2, 0);
    for (size_t e = 0; e < entries_.size(); ++e) place(e);  // a run too long loses the entry
  }

  std::vector<Entry> entries_;
  std::vector<uint32_t> index_;  // entry + 1; 0 when free
  std::array<Stats, 128> stats_{};
  Stats plain_;
  Stats full_;
};

thread_local Table* t_table = nullptr;

// The never-freed cell of null, a boolean or a small int; otherwise nullptr.
Cell* fixed_cell(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Null:
      return &immortals().null;
    case Value::Kind::Bool:
      return value.as_bool() ? &immortals().yes : &immortals().no;
    case Value::Kind::Int: {
      const int64_t i = value.as_int();
      if (i >= Immortals::kLowInt && i < Immortals::kHighInt)
        return immortals().ints[static_cast<size_t>(i - Immortals::kLowInt)];
      return nullptr;
    }
    default:
      return nullptr;
  }
}

}  // namespace

Cell* make_cell(Value value) {
  if (Cell* fixed = fixed_cell(value)) return fixed;
  switch (value.kind()) {
    case Value::Kind::String:
      if (t_table && value.as_string().size() <= kShortText) {
        const std::string& text = value.as_string();
        size_t hash = 0;
        bool worth = false;
        if (Cell* c = t_table->find(nullptr, text, hash, worth)) return c;
        if (worth) {
          Cell* c = new Cell(std::move(value));
          t_table->insert(nullptr, c->value.as_string(), hash, c);
          return c;
        }
      }
      break;
    default:
      break;
  }
  return new Cell(std::move(value));
}

Cell* coerced_cell(Coercion coerce, const Value& input) {
  if (!t_table || !input.is_string() || input.as_string().size() > kShortText) return nullptr;
  const std::string& text = input.as_string();
  size_t hash = 0;
  bool worth = false;
  if (Cell* c = t_table->find(coerce, text, hash, worth)) return c;
  if (!worth) return nullptr;
  Value out = coerce(input);
  Cell* c = fixed_cell(out);
  if (!c) c = new Cell(std::move(out));
  t_table->insert(coerce, text, hash, c);
  return c;
}

Cell* coerced_text_cell(Coercion coerce, std::string_view text) {
  if (!t_table || text.size() > kShortText) return nullptr;
  size_t hash = 0;
  bool worth = false;
  if (Cell* c = t_table->find(coerce, text, hash, worth)) return c;
  if (!worth) return nullptr;
  Value out = coerce(Value(text));
  Cell* c = fixed_cell(out);
  if (!c) c = new Cell(std::move(out));
  t_table->insert(coerce, text, hash, c);
  return c;
}

thread_local StepRecorder* t_recorder = nullptr;

void StepRecorder::on_set(const ModelObject* o, const Setter* setter, const Value* value) {
  uint32_t param = 0;
  while (param < bound.size() && bound[param] != value) ++param;
  if (o != target || param == bound.size() || !setter || setter->slot < 0) {
    usable = false;
    return;
  }
  RecordedStep step{RecordedStep::Kind::Plain,
                    static_cast<uint32_t>(setter->slot),
                    param,
                    nullptr,
                    nullptr,
                    nullptr};
  if (setter->custom) {
    step.kind = RecordedStep::Kind::Custom;
    step.custom = setter->custom;
  } else if (setter->coerce) {
    step.kind = RecordedStep::Kind::Coerced;
    step.coerce = setter->coerce;
  }
  steps.push_back(step);
}

void StepRecorder::on_raw(const ModelObject* o, int slot, Cell* cell) {
  if (o != target || slot < 0 || !(cell->refs.load(std::memory_order_relaxed) & kImmortal)) {
    usable = false;
    return;
  }
  steps.push_back(RecordedStep{RecordedStep::Kind::Fixed, static_cast<uint32_t>(slot), 0, nullptr,
                               nullptr, cell});
}

SharingScope::SharingScope() : owner_(t_table == nullptr) {
  if (owner_) t_table = new Table;
}

SharingScope::~SharingScope() {
  if (owner_) {
    delete t_table;
    t_table = nullptr;
  }
}

}  // namespace zorv::model::internal
