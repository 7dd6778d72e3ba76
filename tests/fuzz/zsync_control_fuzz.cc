// zsync control files: the header lines and the block sums behind them, as
// the delta transfer and the package build read them.
#include "depot/zsync.h"
#include "depot/zsync_file.h"
#include "fuzz_support.h"

ZORV_FUZZ_TARGET({
  static zorv::fuzz::ScratchFile scratch("control.zsync");
  const std::string& path = scratch.write(input);
  if (zorv::fuzz::take_mode(input, 2) == 0) {
    zorv::depot::ZsyncFile file{zorv::Value(path), 0};
    file.parse();
    return 0;
  }
  (void)zorv::depot::read_zsync_file(path);
})
