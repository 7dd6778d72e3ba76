// Running output of shred, dd_rescue, partclone and ntfsclone, fed in the
// pieces the tools write.
#include <memory>

#include "fuzz_support.h"
#include "system/disk/imaging_internal.h"
#include "system/disk/tool_stream.h"

ZORV_FUZZ_TARGET({
  namespace d = zorv::system::disk_internal;
  const size_t mode = zorv::fuzz::take_mode(input, 5);
  if (mode == 0) {
    d::ShredParser shred(3, nullptr);
    for (const std::string& line : zorv::fuzz::lines_of(input)) shred.line(line);
  } else if (mode == 1) {
    d::FillParser fill(1000, nullptr);
    for (const std::string& line : zorv::fuzz::lines_of(input)) fill.examine(line);
  } else {
    const d::ImageParser::Kind kinds[] = {d::ImageParser::Kind::kSave,
                                          d::ImageParser::Kind::kRestorePartclone,
                                          d::ImageParser::Kind::kRestoreNtfsclone};
    d::ImageParser parser(kinds[mode - 2], nullptr);
    d::LineSplitter split;
    for (size_t i = 0; i < input.size(); i += 128)
      parser.piece(split.feed(input.substr(i, 128)), split.pending());
  }
})
