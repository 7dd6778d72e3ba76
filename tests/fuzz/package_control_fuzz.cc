// Package control files in both forms: the section form ("control") and the
// TOML form ("control.toml"), read and written back.
#include "formats/package_control_file.h"
#include "fuzz_support.h"

ZORV_FUZZ_TARGET({
  static zorv::fuzz::ScratchFile sections("control");
  static zorv::fuzz::ScratchFile toml("control.toml");
  const bool toml_form = zorv::fuzz::take_mode(input, 2) == 1;
  zorv::formats::PackageControlFile file{zorv::Value((toml_form ? toml : sections).path()), 0};
  (void)file.parse(zorv::fuzz::file_lines(input));
  file.generate();
})
