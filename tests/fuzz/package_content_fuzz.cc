// Package content files ("<type> '<path>' <size> <md5> ['<target>']" lines),
// each entry looked up again by its path.
#include "formats/package_content_file.h"
#include "fuzz_support.h"

ZORV_FUZZ_TARGET({
  zorv::formats::PackageContentFile file{zorv::Value("/nonexistent/product.files"), 0};
  const zorv::formats::PackageContent content = file.parse(zorv::fuzz::file_lines(input));
  for (const auto& entry : content) {
    (void)entry.to_map();
    if (!content.find(entry.path)) __builtin_trap();
  }
})
