#include "depot/zsync.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "depot/md4.h"
#include "depot/zsync_file.h"
#include "foundation/common/time_stamps.h"
#include "foundation/errors.h"
#include "foundation/test_support/temp_tree.h"

namespace zorv::depot {
namespace {

using test_support::TempTree;

std::string hex_md4(std::string_view data, bool own = false) {
  auto d = own ? [&] {
    Md4 md4{Md4::Own{}};
    md4.update(data);
    return md4.finish();
  }()
               : Md4::digest(data);
  return common::to_hex({reinterpret_cast<const char*>(d.data()), d.size()});
}

TEST(Md4, Rfc1320VectorsOpenSslAndOwn) {
  EXPECT_TRUE(Md4::uses_openssl());  // the legacy provider is part of libssl3
  for (bool own : {false, true}) {
    EXPECT_EQ(hex_md4("", own), "31d6cfe0d16ae931b73c59d7e0c089c0");
    EXPECT_EQ(hex_md4("abc", own), "a448017aaf21d8525fc10ae87aa6729d");
    EXPECT_EQ(hex_md4("message digest", own), "d9130a8164549fe818874806e1c7014b");
    EXPECT_EQ(
        hex_md4("12345678901234567890123456789012345678901234567890123456789012345678901234567890",
                own),
        "e33b4ddc9c38f2199c3e7b164fcc0536");
  }
  Md4 split;
  split.update("1234567890123456789012345678901234567890123456789");
  split.update("0123456789012345678901234567890");
  auto d = split.finish();
  EXPECT_EQ(common::to_hex({reinterpret_cast<const char*>(d.data()), 16}),
            "e33b4ddc9c38f2199c3e7b164fcc0536");
  split.reset();
  split.update("abc");
  d = split.finish();
  EXPECT_EQ(common::to_hex({reinterpret_cast<const char*>(d.data()), 16}),
            "a448017aaf21d8525fc10ae87aa6729d");
  // Blocks of every length around the 64-byte boundaries agree.
  std::mt19937 gen(3);
  std::string data(300, '\0');
  for (auto& c : data) c = static_cast<char>(gen());
  for (std::size_t n = 0; n <= data.size(); n += 7)
    EXPECT_EQ(hex_md4(data.substr(0, n)), hex_md4(data.substr(0, n), true));
}

// Header lines up to the empty line, and the bytes after it.
std::pair<std::string, std::string> split_control(const std::string& text) {
  auto end = text.find("\n\n");
  return {text.substr(0, end + 1), text.substr(end + 2)};
}

std::string header_without_mtime(const std::string& header) {
  std::istringstream in(header);
  std::string line, out;
  while (std::getline(in, line))
    if (line.rfind("MTime:", 0) != 0) out += line + "\n";
  return out;
}

TEST(Zsync, ControlFileEqualsZsyncmakes) {
  std::mt19937 gen(7);
  for (std::size_t size : {std::size_t(0), std::size_t(1), std::size_t(2047), std::size_t(2048),
                           std::size_t(2049), std::size_t(3000000)}) {
    TempTree tree;
    std::string data(size, '\0');
    for (auto& c : data) c = static_cast<char>(gen() % 7);  // repeats make rsum carries matter
    std::string file = tree.write("pkg.bin", data);
    create_zsync_file(file, tree.path("ours.zsync"));
    std::string command =
        "cd " + tree.root() + " && zsyncmake -Z -o theirs.zsync pkg.bin >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    auto [ours_header, ours_sums] = split_control(tree.read("ours.zsync"));
    auto [their_header, their_sums] = split_control(tree.read("theirs.zsync"));
    EXPECT_EQ(header_without_mtime(ours_header), header_without_mtime(their_header)) << size;
    EXPECT_EQ(ours_sums, their_sums) << size;
  }
}

// Above 100,000,000 bytes both choose 4096-byte blocks and longer sums.
TEST(Zsync, LargeFileControlFileEqualsZsyncmakes) {
  TempTree tree;
  std::string file = tree.path("big.bin");
  {
    std::ofstream out(file, std::ios::binary);
    std::mt19937 gen(9);
    std::string piece(1 << 20, '\0');
    for (auto& c : piece) c = static_cast<char>(gen());
    for (std::int64_t at :
         {std::int64_t(0), std::int64_t(50000000), std::int64_t(100000001) - (1 << 20)}) {
      out.seekp(at);
      out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    }
  }
  create_zsync_file(file, tree.path("ours.zsync"));
  std::string command =
      "cd " + tree.root() + " && zsyncmake -Z -o theirs.zsync big.bin >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  auto [ours_header, ours_sums] = split_control(tree.read("ours.zsync"));
  auto [their_header, their_sums] = split_control(tree.read("theirs.zsync"));
  EXPECT_NE(ours_header.find("Blocksize: 4096\n"), std::string::npos);
  EXPECT_EQ(header_without_mtime(ours_header), header_without_mtime(their_header));
  EXPECT_TRUE(ours_sums == their_sums);
}

// zsync's own client accepts our control files: with a seed that holds every
// block it assembles the file locally and checks its SHA-1. The rewritten
// file keeps every header but MTime, in order, and the block data unchanged.
TEST(Zsync, ZsyncClientAcceptsGeneratedControlFile) {
  TempTree tree;
  std::mt19937 gen(3);
  std::string data(700000, '\0');
  for (auto& c : data) c = static_cast<char>(gen());
  std::string file = tree.write("pkg.bin", data);
  std::string seed = tree.write("seed.bin", data.substr(5000, 1000) + data);
  ZsyncFile zsync(tree.path("pkg.bin.zsync"));
  zsync.generate(file);
  std::string control = tree.read("pkg.bin.zsync");
  EXPECT_EQ(control.find("MTime"), std::string::npos);
  create_zsync_file(file, tree.path("full.zsync"));
  auto [full_header, full_sums] = split_control(tree.read("full.zsync"));
  auto [header, sums] = split_control(control);
  EXPECT_EQ(header, header_without_mtime(full_header));
  EXPECT_EQ(sums, full_sums);
  ASSERT_EQ(zsync.header().front().first, "zsync");

  std::string command =
      "cd " + tree.root() + " && zsync -q -i seed.bin -o out.bin pkg.bin.zsync >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(tree.read("out.bin"), data);

  tree.write("bad.zsync", "zsync: 0.6.2\nno colon here\n\n");
  ZsyncFile bad(tree.path("bad.zsync"));
  EXPECT_THROW(bad.parse(), ValueError);
}

}  // namespace
}  // namespace zorv::depot
