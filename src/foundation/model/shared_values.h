// Attribute values as objects hold them: each slot points to a reference-
// counted cell, and cells with equal contents may be shared between objects
// (a decode of many records holds each repeated product id, state, version or
// client id once). A cell's value never changes while the cell is shared;
// storing into an attribute replaces its cell.
//
// While a SharingScope is open on a thread, cells made for short texts are
// shared through its table, and the results of coercions on short texts are
// remembered: a value repeated across records is checked once and stored once.
// Coercions are pure functions of their argument, so a remembered result is
// the one a new call would give; failures are never remembered (each element
// fails on its own, with its own error).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/model/class_info.h"
#include "foundation/value.h"

namespace zorv::model {

struct Cell {
  explicit Cell(Value v, uint32_t r = 1) : value(std::move(v)), refs(r) {}
  Value value;
  std::atomic<uint32_t> refs;
};

namespace internal {

// Cells that are never freed (null, the two booleans, small integers) carry
// this bit in their count and are never counted.
inline constexpr uint32_t kImmortal = 0x80000000u;

inline Cell* cell_ref(Cell* c) {
  if (!(c->refs.load(std::memory_order_relaxed) & kImmortal))
    c->refs.fetch_add(1, std::memory_order_relaxed);
  return c;
}

inline void cell_unref(Cell* c) {
  if (c->refs.load(std::memory_order_relaxed) & kImmortal) return;
  if (c->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete c;
}

// A new reference to a cell holding `value` (shared when a scope is open and
// the value is a short text, or when it is null, a boolean or a small int).
Cell* make_cell(Value value);
// The cell of coercion `coerce` applied to the text `input`, remembered in
// the open scope; nullptr when no scope is open or the text is not short.
Cell* coerced_cell(Coercion coerce, const Value& input);

// The cell of coercion `coerce` applied to the text `text`, remembered in the
// open scope (the coercion runs on a miss); nullptr when no scope is open,
// the text is not short or `coerce`'s results are not worth remembering.
Cell* coerced_text_cell(Coercion coerce, std::string_view text);

// The steps one construction took, recorded so that later elements of a
// decode whose arguments have the same shape can take them again without the
// construction machinery. A step stores into one slot: a fixed cell, an
// argument (as given or coerced), or whatever a custom setter stores from an
// argument. Anything else the construction does makes the record unusable.
struct RecordedStep {
  enum class Kind : uint8_t { Fixed, Plain, Coerced, Custom };
  Kind kind;
  uint32_t slot;
  uint32_t param;       // the argument (not for Fixed)
  Coercion coerce;      // Coerced
  CustomSetter custom;  // Custom
  Cell* cell;           // Fixed: a never-freed cell
};

struct StepRecorder {
  // The value bound to each parameter of the construction being recorded.
  std::vector<const Value*> bound;
  const ModelObject* target = nullptr;  // the object being constructed
  std::vector<RecordedStep> steps;
  bool usable = true;
  int depth = 0;  // > 0 inside a recorded step (its own stores are its own)

  // A setter call from the construction; `setter` may be null.
  void on_set(const ModelObject* o, const Setter* setter, const Value* value);
  // A raw store of `cell` into `slot` (-1: an attribute without a slot).
  void on_raw(const ModelObject* o, int slot, Cell* cell);
};

// The recorder of the construction running on this thread, or nullptr.
extern thread_local StepRecorder* t_recorder;

// Shares texts and coercion results on this thread while it lives; a scope
// opened inside another one does nothing.
class SharingScope {
 public:
  SharingScope();
  ~SharingScope();
  SharingScope(const SharingScope&) = delete;
  SharingScope& operator=(const SharingScope&) = delete;

 private:
  bool owner_;
};

}  // namespace internal
}  // namespace zorv::model
