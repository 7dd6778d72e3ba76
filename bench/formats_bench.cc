// Reading a package content file: PackageContentFile::parse over a file of
// 50,000 entries. Two modes: the Google Benchmark run (a generated file), and
// `--serve FILE`, which parses FILE once per "go" line on stdin and answers
// with the milliseconds taken, so that formats_compare.py can alternate our
// reader with Python's line splitting round by round. Both modes first call
// keep_freed_memory(), as zorvmain does at start, so that each round reuses
// the heap of the last instead of faulting ~9 MB in again.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "formats/package_content_file.h"
#include "foundation/common/memory_settings.h"

namespace {

std::string make_file() {
  char dir[] = "/tmp/zorv-bench-XXXXXX";
  if (!mkdtemp(dir)) std::abort();
  std::string path = std::string(dir) + "/product.files";
  std::ofstream out(path);
  for (int i = 0; i < 50000; ++i) {
    if (i % 20 == 0) {
      out << "d 'CLIENT_DATA/dir" << i << "/sub folder' 0 \n";
    } else {
      out << "f 'CLIENT_DATA/dir" << (i / 20) * 20 << "/sub folder/file-" << i << ".dat' "
          << (i * 7919) % 1000003 << " 0123456789abcdef0123456789abcdef\n";
    }
  }
  return path;
}

void BM_PackageContentParse(benchmark::State& state) {
  static const std::string path = make_file();
  for (auto _ : state) {
    zorv::formats::PackageContentFile file(path);
    auto content = file.parse();
    benchmark::DoNotOptimize(content);
  }
}
BENCHMARK(BM_PackageContentParse)->Unit(benchmark::kMillisecond);

int serve(const std::string& path) {
  std::string command;
  while (std::getline(std::cin, command) && command == "go") {
    auto start = std::chrono::steady_clock::now();
    zorv::formats::PackageContentFile file(path);
    auto content = file.parse();
    std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    std::cout << took.count() << " " << content.size() << std::endl;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  zorv::keep_freed_memory();
  if (argc == 3 && std::string(argv[1]) == "--serve") return serve(argv[2]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
