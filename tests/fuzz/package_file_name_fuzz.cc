// Names of package files ("<id>_<productVersion>-<packageVersion>.zorv") and
// of their archives.
#include "formats/package_content_file.h"
#include "formats/product_package_file.h"
#include "fuzz_support.h"

ZORV_FUZZ_TARGET({
  const std::string name(input);
  (void)zorv::formats::parseFilename(name);
  (void)zorv::formats::strip_archive_ending(name);
})
