// The C++ side of bench/decode_compare.py: reads the files the script wrote
// to the directory given as argument, then runs one timed round per command
// line it reads ("msgpack_lz4", "json", "objects", "encode_msgpack_lz4",
// "encode_json" or "bytes") and answers with the seconds the round took (or,
// for "bytes", the heap held per decoded object). Each round frees its result
// after the clock stopped, as the Python side does.
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "foundation/coding/compression.h"
#include "foundation/coding/json.h"
#include "foundation/coding/msgpack.h"
#include "foundation/common/memory_settings.h"
#include "foundation/model/wire.h"

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

template <typename F>
double timed(F&& work) {
  const auto start = std::chrono::steady_clock::now();
  auto result = work();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return seconds;  // `result` is freed here, after the clock stopped
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: decode_rounds DATA_DIR\n");
    return 2;
  }
  // As zorvmain runs; ZORV_BENCH_DEFAULT_MALLOC=1 measures glibc's defaults.
  const char* plain_malloc = std::getenv("ZORV_BENCH_DEFAULT_MALLOC");
  if (!plain_malloc || std::string(plain_malloc) != "1") zorv::keep_freed_memory();
  const std::string dir = argv[1];
  const std::string rpc_lz4 = read_file(dir + "/rpc.msgpack.lz4");
  const std::string rpc_json = read_file(dir + "/rpc.json");
  const std::string objects_lz4 = read_file(dir + "/objects.msgpack.lz4");
  using namespace zorv;
  const Value rpc = coding::msgpack_decode(coding::decompress_data(rpc_lz4, "lz4"));
  std::string command;
  while (std::getline(std::cin, command)) {
    double answer = 0;
    if (command == "msgpack_lz4") {
      answer =
          timed([&] { return coding::msgpack_decode(coding::decompress_data(rpc_lz4, "lz4")); });
    } else if (command == "json") {
      answer = timed([&] { return coding::json_decode(rpc_json); });
    } else if (command == "objects") {
      answer = timed(
          [&] { return model::deserialize_msgpack(coding::decompress_data(objects_lz4, "lz4")); });
    } else if (command == "encode_msgpack_lz4") {
      answer = timed([&] { return coding::compress_data(coding::msgpack_encode(rpc), "lz4"); });
    } else if (command == "encode_json") {
      answer = timed([&] { return coding::json_encode(rpc); });
    } else if (command == "bytes") {
      const size_t before = mallinfo2().uordblks;
      Value held = model::deserialize_msgpack(coding::decompress_data(objects_lz4, "lz4"));
      const size_t after = mallinfo2().uordblks;
      answer = static_cast<double>(after - before) / static_cast<double>(held.size());
    } else {
      std::fprintf(stderr, "unknown command %s\n", command.c_str());
      return 2;
    }
    std::printf("%.6f\n", answer);
    std::fflush(stdout);
  }
  return 0;
}
