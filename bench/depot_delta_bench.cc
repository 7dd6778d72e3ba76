// One delta-transfer operation of our own per run, for the comparison with
// Debian's zsyncmake, zsync and rdiff in depot_delta_compare.py (which makes
// the files, starts nginx, alternates the two sides and takes the times).
// Usage:
//   depot_delta_bench zsyncmake <file> <control-file>
//   depot_delta_bench patch <control-file> <seed> <url> <output>
//   depot_delta_bench signature <file> <signature-file>
//   depot_delta_bench delta <signature-file> <file> <delta-file>
#include <cstdio>
#include <iostream>
#include <string>

#include "depot/librsync.h"
#include "depot/local_file.h"
#include "depot/patchers.h"
#include "depot/zsync.h"

using namespace zorv::depot;

int main(int argc, char** argv) {
  try {
    std::string op = argc > 1 ? argv[1] : "";
    if (op == "zsyncmake" && argc == 4) {
      create_zsync_file(argv[2], argv[3]);
    } else if (op == "patch" && argc == 6) {
      ZsyncFileInfo info = read_zsync_file(argv[2]);
      std::string url = argv[4];
      auto found = get_patch_instructions(info, {argv[3]});
      auto instructions = optimize_instructions(found);
      patch_file(
          {argv[3]}, instructions,
          [&](std::vector<PatchInstruction> list, PatchTargetPtr target) {
            HTTPPatcher(std::move(list), std::move(target), url).run();
          },
          std::string(argv[5]), false, "", info.sha1);
    } else if (op == "signature" && argc == 4) {
      LocalFile out(argv[3], LocalFile::Mode::Truncate);
      out.write(librsyncSignature(argv[2], false));
      out.close();
    } else if (op == "delta" && argc == 5) {
      librsyncDeltaFile(argv[3], read_local_file(argv[2]), argv[4]);
    } else {
      std::cerr << "usage: see the head of depot_delta_bench.cc\n";
      return 2;
    }
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  return 0;
}
