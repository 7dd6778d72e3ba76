// INI files: sections, keys, comments and "%(name)s" references, read and
// written back.
#include "formats/ini_file.h"
#include "fuzz_support.h"

ZORV_FUZZ_TARGET({
  namespace f = zorv::formats;
  static zorv::fuzz::ScratchFile scratch("ini");
  const size_t mode = zorv::fuzz::take_mode(input, 4);
  const std::vector<std::string> lines = zorv::fuzz::file_lines(input);
  if (mode < 2) {
    (void)f::read_ini(lines, mode == 0);
    return 0;
  }
  f::IniFile file{zorv::Value(scratch.path()), 0, mode == 2, true};
  auto [document, comments] = file.parse_with_comments(lines);
  file.generate(zorv::Value(document), comments);
})
