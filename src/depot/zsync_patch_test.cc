// The delta-transfer core and patch_file without a network: control files
// read back byte for byte, instructions derived from seeds, and the target
// assembled from them (the remote part copied out of the real target, which
// is what a server's ranges would give).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <random>

#include "depot/patchers.h"
#include "depot/zsync.h"
#include "foundation/common/time_stamps.h"
#include "foundation/errors.h"
#include "foundation/test_support/temp_tree.h"

namespace zorv::depot {
namespace {

using test_support::TempTree;

std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

// Changes `count` runs of 100 bytes spread over the data.
std::string changed(std::string data, int count, unsigned seed) {
  std::mt19937 gen(seed);
  for (int i = 0; i < count && data.size() > 100; ++i) {
    std::size_t at = gen() % (data.size() - 100);
    for (std::size_t j = 0; j < 100; ++j) data[at + j] = static_cast<char>(gen());
  }
  return data;
}

// The remote source played by the target file itself.
PatcherFactory from_file(const std::string& path) {
  return [path](std::vector<PatchInstruction> list, PatchTargetPtr target) {
    FilePatcher(std::move(list), std::move(target), path).run();
  };
}

std::int64_t remote_bytes(const std::vector<PatchInstruction>& list) {
  std::int64_t n = 0;
  for (const auto& i : list)
    if (i.source == SOURCE_REMOTE) n += i.size;
  return n;
}

TEST(ZsyncCore, ReadWriteRoundTripOfZsyncmakeFiles) {
  for (std::size_t size : {std::size_t(0), std::size_t(5000), std::size_t(1500000)}) {
    TempTree tree;
    tree.write("pkg.bin", random_bytes(size, 11));
    std::string command =
        "cd " + tree.root() +
        " && zsyncmake -Z -u http://x/pkg.bin -o theirs.zsync pkg.bin >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    ZsyncFileInfo info = read_zsync_file(tree.path("theirs.zsync"));
    EXPECT_EQ(info.length, static_cast<std::int64_t>(size));
    EXPECT_EQ(info.url, "http://x/pkg.bin");
    EXPECT_EQ(info.sha1, common::to_hex(file_digest(tree.path("pkg.bin"), "sha1")));
    write_zsync_file(info, tree.path("again.zsync"));
    EXPECT_EQ(tree.read("again.zsync"), tree.read("theirs.zsync")) << size;
    // Our own block sums agree with what the file holds.
    auto blocks = calc_block_infos(tree.path("pkg.bin"), info.block_size, info.rsum_bytes,
                                   info.checksum_bytes);
    ASSERT_EQ(blocks.size(), info.block_infos.size());
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      EXPECT_EQ(blocks[i].rsum, info.block_infos[i].rsum);
      EXPECT_EQ(blocks[i].checksum, info.block_infos[i].checksum);
    }
  }
}

TEST(ZsyncCore, RejectsBrokenControlFiles) {
  TempTree tree;
  const std::pair<const char*, std::string> cases[] = {
      {"no length", "zsync: 0.6.2\nBlocksize: 2048\n\n"},
      {"block size not a power of two",
       "zsync: 0.6.2\nBlocksize: 1000\nLength: 10\n\n" + std::string(20, 'x')},
      {"hash lengths", "zsync: 0.6.2\nBlocksize: 2048\nLength: 10\nHash-Lengths: 1,9,16\n\n" +
                           std::string(30, 'x')},
      {"sums missing", "zsync: 0.6.2\nBlocksize: 2048\nLength: 5000\nHash-Lengths: 2,2,4\n\n" +
                           std::string(17, 'x')},
      {"negative", "zsync: 0.6.2\nBlocksize: 2048\nLength: -1\n\n"},
  };
  for (const auto& [what, text] : cases) {
    tree.write("bad.zsync", text);
    EXPECT_THROW(read_zsync_file(tree.path("bad.zsync")), ValueError) << what;
  }
  // The largest length there is: its block count is reckoned without
  // overflow, and the few sums present cannot cover it.
  tree.write("huge.zsync", "zsync: 0.6.2\nBlocksize: 2048\nLength: 9223372036854775807\n\n" +
                               std::string(40, 'x'));
  try {
    read_zsync_file(tree.path("huge.zsync"));
    FAIL() << "no error";
  } catch (const ValueError& e) {
    EXPECT_EQ(e.message(), "Invalid zsync file '" + tree.path("huge.zsync") +
                               "': 4503599627370496 block sums expected");
  }
}

TEST(ZsyncCore, RollingChecksumFrontEnds) {
  std::string data = random_bytes(5000, 5);
  const std::int64_t bs = 2048;
  std::uint32_t r = zsync_rsum(std::string_view(data).substr(0, bs));
  for (std::size_t p = 0; p + bs < data.size(); ++p) {
    r = update_rsum(r, static_cast<unsigned char>(data[p]),
                    static_cast<unsigned char>(data[p + bs]), bs);
    ASSERT_EQ(r, zsync_rsum(std::string_view(data).substr(p + 1, bs))) << p;
  }
  EXPECT_EQ(rsum(data, 2), zsync_rsum(data) & 0xffff);
  EXPECT_EQ(md4("abc", 4), std::string("\xa4\x48\x01\x7a", 4));
}

// Seeds with changed, moved and missing pieces: the instructions rebuild the
// target exactly, and only the changed blocks come from the remote side.
TEST(ZsyncCore, InstructionsFromSeedsRebuildTheTarget) {
  TempTree tree;
  std::string target = random_bytes(3000000 + 777, 21);
  tree.write("target.bin", target);
  create_zsync_file(tree.path("target.bin"), tree.path("target.zsync"));
  ZsyncFileInfo info = read_zsync_file(tree.path("target.zsync"));

  struct Case {
    const char* name;
    std::vector<std::string> seeds;
    std::int64_t max_remote;
  };
  std::string shifted = random_bytes(1234, 3) + target;
  std::string half_a = target.substr(0, 1500000),
              half_b = random_bytes(10, 4) + target.substr(1500000);
  const Case cases[] = {
      {"identical", {target}, 0},
      {"shifted", {shifted}, 0},
      {"two halves", {half_a, half_b}, 2 * 2048},
      {"changed", {changed(target, 20, 9)}, 20 * 3 * 2048},
      {"unrelated", {random_bytes(100000, 8)}, static_cast<std::int64_t>(target.size())},
      {"empty", {std::string()}, static_cast<std::int64_t>(target.size())},
      {"truncated tail", {target.substr(0, target.size() - 100)}, 2 * 2048},
  };
  for (const auto& c : cases) {
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < c.seeds.size(); ++i)
      paths.push_back(tree.write("seed" + std::to_string(i), c.seeds[i]));
    auto instructions = get_patch_instructions(info, paths);
    std::int64_t covered = 0;
    for (const auto& i : instructions) {
      EXPECT_EQ(i.target_offset, covered) << c.name;
      covered += i.size;
    }
    EXPECT_EQ(covered, static_cast<std::int64_t>(target.size())) << c.name;
    EXPECT_LE(remote_bytes(instructions), c.max_remote) << c.name;
    std::string digest = patch_file(paths, instructions, from_file(tree.path("target.bin")),
                                    tree.path("out.bin"), false, "sha1", info.sha1);
    EXPECT_EQ(tree.read("out.bin"), target) << c.name;
    EXPECT_EQ(common::to_hex(digest), info.sha1) << c.name;
  }
}

TEST(ZsyncCore, FileOfEqualBlocksIsMatchedQuickly) {
  TempTree tree;
  std::string zeros(8 << 20, '\0');
  tree.write("target.bin", zeros + "tail");
  create_zsync_file(tree.path("target.bin"), tree.path("t.zsync"));
  ZsyncFileInfo info = read_zsync_file(tree.path("t.zsync"));
  std::string seed = tree.write("seed", zeros);
  auto instructions = get_patch_instructions(info, {seed});
  EXPECT_LE(remote_bytes(instructions), 2048);
  patch_file({seed}, instructions, from_file(tree.path("target.bin")), tree.path("out"), false, "",
             info.sha1);
  EXPECT_EQ(tree.read("out"), zeros + "tail");
}

TEST(PatchFile, AtomicCheckedAndCleansUp) {
  TempTree tree;
  std::string target = random_bytes(200000, 1);
  tree.write("target.bin", target);
  create_zsync_file(tree.path("target.bin"), tree.path("t.zsync"));
  ZsyncFileInfo info = read_zsync_file(tree.path("t.zsync"));
  std::string old = tree.write("old.bin", changed(target, 3, 2));
  std::string extra = tree.write("extra.bin", target.substr(0, 5000));
  ::chmod(old.c_str(), 0640);
  auto instructions = get_patch_instructions(info, {old, extra});

  // A wrong expected digest leaves the output as it was and no temporary file.
  EXPECT_THROW(patch_file({old, extra}, instructions, from_file(tree.path("target.bin")),
                          std::nullopt, true, "sha1", std::string(40, '0')),
               RuntimeError);
  EXPECT_EQ(tree.read("old.bin"), changed(target, 3, 2));
  EXPECT_EQ(std::system(("test -z \"$(ls " + tree.root() + " | grep zsync-tmp)\"").c_str()), 0);

  // A failing remote patcher, one that fails after writing, and an output
  // that cannot be replaced leave the output untouched and no temporary
  // file either: a depot that fails every attempt must not fill the disk.
  auto failing = [](std::vector<PatchInstruction>, PatchTargetPtr) {
    throw RuntimeError("Aborted");
  };
  auto failing_late = [](std::vector<PatchInstruction>, PatchTargetPtr target) {
    target->write_at(std::string(100000, 'x'), 0);
    throw RuntimeError("Failed to read data");
  };
  EXPECT_THROW(patch_file({old, extra}, instructions, failing), RuntimeError);
  EXPECT_THROW(patch_file({old, extra}, instructions, failing_late), RuntimeError);
  tree.write("dir/inside", "keeps the directory from being replaced");
  EXPECT_THROW(patch_file({old, extra}, instructions, from_file(tree.path("target.bin")),
                          tree.path("dir"), false, "sha1", info.sha1),
               OSError);
  EXPECT_EQ(tree.read("old.bin"), changed(target, 3, 2));
  EXPECT_EQ(tree.read("dir/inside"), "keeps the directory from being replaced");
  EXPECT_EQ(std::system(("test -z \"$(ls " + tree.root() + " | grep zsync-tmp)\"").c_str()), 0);

  // The output is the first file: replaced in place, mode kept, the other
  // file deleted, the SHA-256 returned.
  std::string digest = patch_file({old, extra}, instructions, from_file(tree.path("target.bin")),
                                  std::nullopt, true, "sha256", info.sha1);
  EXPECT_EQ(tree.read("old.bin"), target);
  EXPECT_EQ(digest.size(), 32u);
  EXPECT_EQ(digest, file_digest(tree.path("target.bin"), "sha256"));
  struct stat st {};
  ASSERT_EQ(::stat(old.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_NE(::access(extra.c_str(), F_OK), 0);

  EXPECT_THROW(patch_file({old}, {PatchInstruction{3, 0, 0, 1}}, {}), ValueError);
  EXPECT_THROW(patch_file({old}, {}, {}, std::nullopt, false, "md5"), ValueError);
}

}  // namespace
}  // namespace zorv::depot
