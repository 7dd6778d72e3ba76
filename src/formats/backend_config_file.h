// The backend configuration file: a `module` text and a `config` map, each
// one JSON value (files in the older literal notation with True, False and
// None are read too), read as data and never run. Used by the backend stack
// and the server backup archive. Safe from any thread.
#pragma once

#include <string>

#include "foundation/value.h"

namespace zorv::formats {

struct BackendConfig {
  std::string module;
  // A map unless the file assigned something else; each reader checks that
  // and words the refusal for its own caller.
  Value config = Value(Map{});
};

// Parses the text of a backend configuration file, `path` naming it in
// errors (BackendConfigurationError). A password in `config` is added to the
// log secret filter.
BackendConfig parseBackendConfig(const std::string& text, const std::string& path);

}  // namespace zorv::formats
