#include "depot/librsync.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "foundation/errors.h"
#include "foundation/test_support/temp_tree.h"

namespace zorv::depot {
namespace {

using test_support::TempTree;

std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(size, '\0');
  for (auto& c : out) c = static_cast<char>(gen());
  return out;
}

// An old file and a new one that shares most blocks with it.
struct Pair {
  TempTree tree;
  std::string old_path, new_path;
  Pair() {
    std::string old_data = random_bytes(300000, 1);
    std::string new_data =
        old_data.substr(0, 100000) + random_bytes(5000, 2) + old_data.substr(120000) + "tail";
    old_path = tree.write("old", old_data);
    new_path = tree.write("new", new_data);
  }
  void run(const std::string& command) const {
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
};

TEST(Librsync, SignatureEqualsRdiffByteForByte) {
  Pair p;
  p.run("rdiff -b 2048 -S 8 -H md4 -R rollsum signature " + p.old_path + " " +
        p.tree.path("sig.rdiff"));
  EXPECT_EQ(librsyncSignature(p.old_path, false), p.tree.read("sig.rdiff"));
  // Empty file: the bare header.
  std::string empty = p.tree.write("empty", "");
  EXPECT_EQ(librsyncSignature(empty, false), std::string("rs\x01\x36\0\0\x08\0\0\0\0\x08", 12));
  EXPECT_EQ(librsyncSignature(empty), "cnMBNgAACAAAAAAI\n");
}

TEST(Librsync, Base64TextBreaksLinesAt76) {
  Pair p;
  std::string text = librsyncSignature(p.old_path);
  ASSERT_EQ(text.back(), '\n');
  std::istringstream lines(text);
  std::string line, joined;
  std::vector<std::size_t> lengths;
  while (std::getline(lines, line)) lengths.push_back(line.size());
  ASSERT_GT(lengths.size(), 2u);
  for (std::size_t i = 0; i + 1 < lengths.size(); ++i) EXPECT_EQ(lengths[i], 76u);
  p.tree.write("sig.b64", text);
  p.run("base64 -d " + p.tree.path("sig.b64") + " > " + p.tree.path("sig.raw"));
  EXPECT_EQ(p.tree.read("sig.raw"), librsyncSignature(p.old_path, false));
}

TEST(Librsync, OurDeltaPatchedByRdiffAndRdiffDeltaPatchedByUs) {
  Pair p;
  // Ours end to end.
  librsyncDeltaFile(p.new_path, librsyncSignature(p.old_path, false), p.tree.path("delta"));
  librsyncPatchFile(p.old_path, p.tree.path("delta"), p.tree.path("ours"));
  EXPECT_EQ(p.tree.read("ours"), p.tree.read("new"));
  EXPECT_LT(std::filesystem::file_size(p.tree.path("delta")), 20000u);
  // Our delta, rdiff's patch.
  p.run("rdiff patch " + p.old_path + " " + p.tree.path("delta") + " " + p.tree.path("by-rdiff"));
  EXPECT_EQ(p.tree.read("by-rdiff"), p.tree.read("new"));
  // rdiff's signature and delta, our delta and patch.
  p.run("rdiff -b 2048 -S 8 -H md4 -R rollsum signature " + p.old_path + " " + p.tree.path("sig"));
  p.run("rdiff delta " + p.tree.path("sig") + " " + p.new_path + " " + p.tree.path("rdelta"));
  librsyncPatchFile(p.old_path, p.tree.path("rdelta"), p.tree.path("from-rdiff"));
  EXPECT_EQ(p.tree.read("from-rdiff"), p.tree.read("new"));
  librsyncDeltaFile(p.new_path, p.tree.read("sig"), p.tree.path("delta2"));
  librsyncPatchFile(p.old_path, p.tree.path("delta2"), p.tree.path("ours2"));
  EXPECT_EQ(p.tree.read("ours2"), p.tree.read("new"));
}

TEST(Librsync, FailuresCarryTheirTexts) {
  Pair p;
  struct Case {
    std::string old_file, delta, new_file, message;
  } cases[] = {
      {"a", "d", "a", "oldfile and newfile are the same file"},
      {"a", "n", "n", "deltafile and newfile are the same file"},
      {"a", "a", "n", "oldfile and deltafile are the same file"},
  };
  for (const auto& c : cases) {
    try {
      librsyncPatchFile(c.old_file, c.delta, c.new_file);
      ADD_FAILURE() << c.message;
    } catch (const ValueError& e) {
      EXPECT_STREQ(e.what(), c.message.c_str());
    }
  }
  EXPECT_THROW(librsyncDeltaFile(p.new_path, "", p.new_path), ValueError);
  EXPECT_EQ(p.tree.read("new").size(), 300000u - 20000u + 5000u + 4u);

  // A truncated delta: librsync's own text after the prefix.
  librsyncDeltaFile(p.new_path, librsyncSignature(p.old_path, false), p.tree.path("delta"));
  std::filesystem::resize_file(p.tree.path("delta"), 100);
  try {
    librsyncPatchFile(p.old_path, p.tree.path("delta"), p.tree.path("out"));
    ADD_FAILURE();
  } catch (const RuntimeError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Failed to patch file " + p.old_path + ": unexpected end of input");
  }
  try {
    librsyncSignature(p.tree.path("missing"));
    ADD_FAILURE();
  } catch (const RuntimeError& e) {
    EXPECT_EQ(std::string(e.what()).rfind(
                  "Failed to get librsync signature from " + p.tree.path("missing") + ": ", 0),
              0u);
  }
}

}  // namespace
}  // namespace zorv::depot
