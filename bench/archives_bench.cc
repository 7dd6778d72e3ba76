// One archive operation of ours, timed from the call to its return, for
// bench/archives_compare.py (which runs GNU tar on the same data in the same
// rounds). Prints the seconds taken.
//   archives_bench extract <archive> <target>
//   archives_bench create <archive.tar.gz> <base dir>
//   archives_bench pack <source dir> <destination dir>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/archive.h"
#include "formats/product_package_source.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s extract|create|pack <a> <b>\n", argv[0]);
    return 2;
  }
  std::string mode = argv[1], a = argv[2], b = argv[3];
  std::vector<std::string> files;
  if (mode == "create") {
    for (const auto& e : std::filesystem::recursive_directory_iterator(b))
      files.push_back(std::filesystem::relative(e.path(), b).string());
  }
  auto start = std::chrono::steady_clock::now();
  try {
    if (mode == "extract") {
      zorv::formats::Archive(a)->extract(b);
    } else if (mode == "create") {
      zorv::formats::TarArchive(a, std::string("gzip")).create(files, b);
    } else if (mode == "pack") {
      zorv::formats::ProductPackageSource(a, b, std::nullopt, false, b, "tar", std::string("gzip"))
          .pack();
    } else {
      return 2;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::printf("%.6f\n", took.count());
  return 0;
}
