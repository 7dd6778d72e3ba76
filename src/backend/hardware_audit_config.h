// The hardware-audit configuration: which hardware classes and values the
// inventory knows, how each is found and how it is shown. Read from JSON (a
// finished list when the file name ends with ".json", else the raw class list
// that gets translations and inheritance here); never run as code. Never
// raises: failures are logged and shorten the result.
#pragma once

#include <string>

#include "foundation/value.h"

namespace zorv::backend {

// `language` null means "en_US"; the locale file of the language lies in
// `locales_dir`.
Value read_hardware_audit_config(const std::string& config_file, const std::string& locales_dir,
                                 const Value& language = Value());

}  // namespace zorv::backend
