// Pieces shared by the backend bindings (bind_backend.cc for the layers,
// bind_backend_stack.cc for the manager and what it builds).
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <string>

#include "backend/backend.h"

namespace zorv::python {

namespace py = pybind11;

// The options of a script's keyword arguments; a `context` entry (any case)
// is taken out into `*context` (left alone for None).
Map options_of(const py::kwargs& kwargs, backend::Backend** context);

// `layer` held together with `kept`: the backends a layer only points at
// (its context) live as long as the layer's script object.
template <typename T>
std::shared_ptr<T> keeping(std::shared_ptr<T> layer, std::shared_ptr<backend::Backend> kept) {
  if (!kept) return layer;
  T* raw = layer.get();
  // The layer goes first: it may still use its context while it ends.
  return std::shared_ptr<T>(raw, [layer = std::move(layer), kept = std::move(kept)](T*) mutable {
    layer.reset();
    kept.reset();
  });
}

}  // namespace zorv::python
