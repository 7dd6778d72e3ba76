// The server configuration file: the TOML reader, the upgrade of the older
// form and setting one key; an edit of a valid file must stay valid.
#include "foundation/server_config/toml_reader.h"
#include "foundation/server_config/zorv_config.h"
#include "fuzz_support.h"

ZORV_FUZZ_TARGET({
  switch (zorv::fuzz::take_mode(input, 3)) {
    case 0:
      (void)zorv::internal::parse_toml(input);
      break;
    case 1:
      (void)zorv::internal::parse_toml(zorv::convert_legacy_config(input));
      break;
    default: {
      (void)zorv::internal::parse_toml(input);
      const std::string edited = zorv::set_toml_value(input, "host", "id", zorv::Value("a\"b"));
      try {
        (void)zorv::internal::parse_toml(edited);
      } catch (const zorv::ValueError&) {
        __builtin_trap();  // a valid file became invalid
      }
    }
  }
})
