// Change logs in the Debian layout, read into entries and written back.
#include "formats/changelog_file.h"
#include "fuzz_support.h"

ZORV_FUZZ_TARGET({
  static zorv::fuzz::ScratchFile scratch("changelog");
  zorv::formats::ChangelogFile file{zorv::Value(scratch.path()), 0};
  if (file.parse(zorv::fuzz::file_lines(input)).empty()) return 0;
  file.generate();
})
