// The environment every child process of this program receives, and the
// environment rules of the process-start wrapper. Pure functions over copies;
// the program's own environment is only read (under the environment lock).
#pragma once

#include <optional>

#include "foundation/process/environment.h"

namespace zorv {

// A new child environment built from `env`, or from a copy of the program's
// own environment when `env` is empty: the program's private library
// directories leave LD_LIBRARY_PATH, and OPENSSL_MODULES is always removed.
EnvironmentMap get_subprocess_environment(std::optional<EnvironmentMap> env = std::nullopt);

// The environment the process-start wrapper (`Popen`) hands its child: the
// child environment of `env`, without "_zorv_popen_*" variables, with PATH
// cleared of empty and repeated entries (first occurrence kept).
EnvironmentMap popen_environment(std::optional<EnvironmentMap> env = std::nullopt);

// A borrowed session environment made fit for a child that runs as root:
// the dynamic loader's variables (LD_*) are removed.
EnvironmentMap without_loader_variables(EnvironmentMap env);

}  // namespace zorv
