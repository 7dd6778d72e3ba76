// Wiping, imaging and boot-record tools against stand-ins and recorded output.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "foundation/errors.h"
#include "system/disk/harddisk.h"
#include "system/disk/imaging_internal.h"
#include "system/disk/stub_tools_test_support.h"
#include "system/disk/tool_stream.h"

namespace zorv::system {
namespace {

using disk_internal::ImageParser;
using disk_internal::LineSplitter;
using testing::RecordingProgress;
using testing::StubTools;

// Feeds `output` in pieces of `piece` bytes.
SaveImageResult parse(const std::string& output, size_t piece, RecordingProgress& progress,
                      ImageParser::Kind kind = ImageParser::Kind::kSave) {
  auto shared = std::shared_ptr<RecordingProgress>(&progress, [](auto*) {});
  ImageParser parser(kind, shared);
  LineSplitter split;
  for (size_t i = 0; i < output.size(); i += piece) {
    parser.piece(split.feed(output.substr(i, piece)), split.pending());
  }
  EXPECT_TRUE(parser.finished());
  return parser.result();
}

TEST(ImageOutput, PartcloneSaveInEveryPieceSize) {
  const std::string out = testing::read_file(testing::data_dir() + "/partclone-save.txt");
  for (size_t piece : {1, 7, 128, 4096}) {
    SCOPED_TRACE(piece);
    RecordingProgress progress;
    SaveImageResult r = parse(out, piece, progress);
    EXPECT_EQ(r.to_value().str(),
              "{'TotalTime': '00:01:23', 'AveRate': '1536.0', 'AveUnit': 'MB/min'}");
    EXPECT_EQ(progress.states, (std::vector<int64_t>{1, 45, 100}));
    ASSERT_GE(progress.messages.size(), 3u);
    EXPECT_EQ(progress.messages[0], "Scanning filesystem");
    // "Space in use" starts the data as "Used" did in older versions.
    EXPECT_EQ(progress.messages.back(), "Creating image");
    EXPECT_EQ(std::count(progress.messages.begin(), progress.messages.end(), "File system:EXTFS"),
              1);
  }
}

TEST(ImageOutput, MarkersAndFailures) {
  RecordingProgress progress;
  EXPECT_EQ(parse("Total Time: 00:00:02, Ave. Rate:  292.2MB/min, 100.00% completed!\n"
                  "Partclone successfully cloned\n",
                  128, progress)
                .to_value()
                .str(),
            "{'TotalTime': '00:00:02', 'AveRate': '292.2', 'AveUnit': 'MB/min'}");
  EXPECT_EQ(parse("Partclone successfully cloned\n", 128, progress).TotalTime, "n/a");
  ImageParser parser(ImageParser::Kind::kSave, nullptr);
  try {
    parser.piece({"read error", "Partclone fail, please check"}, "tail");
    FAIL();
  } catch (const RuntimeError& e) {
    EXPECT_STREQ(e.what(), "Failed: read error\nPartclone fail, please check\ntail");
  }
  RecordingProgress ntfs;
  parse("Space in use : 3 MB\n 15.97 percent completed\r 31.95 percent completed\rSyncing ...\n", 5,
        ntfs, ImageParser::Kind::kRestoreNtfsclone);
  EXPECT_EQ(ntfs.states, (std::vector<int64_t>{15, 31}));
  EXPECT_EQ(ntfs.messages, (std::vector<std::string>{"Syncing"}));
}

// Numbers a broken or hostile tool could print: no standard-library
// exception and no out-of-range conversion, the state stays a percentage.
TEST(ImageOutput, HostileNumbersAreNoProgress) {
  RecordingProgress save;
  const auto r = parse(
      "Space in use: 3 MB\nCompleted: 100000000000000000000000%\nCompleted: .%\nCompleted: 1.2.3%\n"
      "Total Time: 00:00:02, Ave. Rate: x.yGB/min\nPartclone successfully cloned\n",
      128, save);
  EXPECT_EQ(save.states, (std::vector<int64_t>{100}));
  EXPECT_EQ(r.AveRate, "n/a");
  RecordingProgress ntfs;
  parse(" 99999999999999999999.00 percent completed\n 15.00 percent completed\nSyncing\n", 128,
        ntfs, ImageParser::Kind::kRestoreNtfsclone);
  EXPECT_EQ(ntfs.states, (std::vector<int64_t>{15}));

  auto shared = std::make_shared<RecordingProgress>();
  disk_internal::ShredParser shred(3, shared);
  shred.line("shred: /dev/sdz: pass 1/3 (random)...1.0GiB/2.0GiB 99999999999999999999%");
  shred.line("shred: /dev/sdz: pass 1/3 (random)...1.0GiB/2.0GiB 50%");
  EXPECT_EQ(shared->states, (std::vector<int64_t>{50}));
  disk_internal::FillParser fill(1000, shared);
  fill.examine("ipos: 9000000000000000000.0k, avg.rate: 5kB/s");
  fill.examine("ipos:  99999999999999999999999.0k");
  fill.examine("ipos: 500.0k");
  EXPECT_EQ(shared->states, (std::vector<int64_t>{50, 100, 50}));
}

class ToolStubs : public ::testing::Test {
 protected:
  void SetUp() override {
    stubs.add_sfdisk();
    stubs.write("size.txt", "976562\n");
    stubs.write("listing.txt", "");
    stubs.write("sectors.txt", "");
    disk = Harddisk::create(Value("/dev/sdz"));
    disk->size = 1000000000;
    disk->partitions.push_back(Value::map({{"number", Value(1)},
                                           {"device", Value(stubs.file("part1"))},
                                           {"fs", Value("ext4")},
                                           {"size", Value(1048576)},
                                           {"secStart", Value(1026048)}}));
    stubs.write("part1", std::string(1024, 'x'));
    progress = std::make_shared<RecordingProgress>();
  }
  StubTools stubs;
  HarddiskPtr disk;
  std::shared_ptr<RecordingProgress> progress;
};

TEST_F(ToolStubs, Shred) {
  stubs.add("shred", R"(echo "shred: /dev/sdz: pass 3/25 (random)...1.2GiB/10GiB 12%" >&2
echo "shred: /dev/sdz: pass 3/25 (random)...2.4GiB/10GiB 24%" >&2)");
  disk->shred(Value(0), Value(25), progress);
  EXPECT_EQ(stubs.argv("shred"), "-v -n 25 /dev/sdz\n");
  EXPECT_EQ(progress->end, 100);
  EXPECT_EQ(progress->states, (std::vector<int64_t>{12, 24}));
  EXPECT_EQ(progress->messages[0], "Pass 3/25 (random), position: 1.2GiB/10GiB");
  stubs.add("shred", "echo 'shred: /dev/sdz: failed to open for writing' >&2; exit 1");
  try {
    disk->shred(Value(0), Value(1));
    FAIL();
  } catch (const RuntimeError& e) {
    EXPECT_NE(std::string(e.what()).find("failed: shred: /dev/sdz: failed to open for writing"),
              std::string::npos)
        << e.what();
  }
}

TEST_F(ToolStubs, Fill) {
  stubs.add("dd_rescue",
            "for i in 1 2 3 4 5 6 7 8 9 10 11; do echo 'ipos: 488281.0k, avg.rate: 9000kB/s'; "
            "done; echo 'Summary: ipos: 488281.0k, avg.rate: 9000kB/s'");
  disk->zeroFill(Value(0), progress);
  EXPECT_EQ(stubs.argv("dd_rescue"), "-m 976562k /dev/zero /dev/sdz\n");
  EXPECT_EQ(progress->states.back(), 100);
  EXPECT_EQ(progress->messages.at(0), "Pos: 477 MB, average transfer rate: 9000 kB/s");
  stubs.add("dd_rescue", "echo 'ipos: 1.0k'");
  try {
    disk->randomFill(Value(1));
    FAIL();
  } catch (const RuntimeError& e) {
    EXPECT_STREQ(e.what(), "Failed (timed out)");
  }
  stubs.add("dd_rescue", "echo Summary; exit 3");
  EXPECT_THROW(disk->fill(Value(1), Value("/dev/zero")), RuntimeError);
  try {
    disk->fill(Value(1), Value(""));
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "No input file given");
  }
}

TEST_F(ToolStubs, RestoreRunsThePipeCommandOnceAndHandsOverTheProbedBytes) {
  stubs.add("partclone.restore",
            "cat > \"$D/restored\"; echo 'File system:  EXTFS'; echo 'Space in use: 1 MB'; "
            "echo 'Partclone successfully restored'");
  stubs.write("image", "partclone-image" + std::string(300, 'z'));
  const std::string source =
      "echo run >> " + stubs.file("runs") + "; cat " + stubs.file("image") + " |";
  disk->restoreImage(Value(1), Value(source), progress);
  EXPECT_EQ(testing::read_file(stubs.file("runs")), "run\n");
  EXPECT_EQ(testing::read_file(stubs.file("restored")), testing::read_file(stubs.file("image")));
  EXPECT_EQ(stubs.argv("partclone.restore"),
            "--source - --overwrite " + stubs.file("part1") + "\n");
  EXPECT_EQ(progress->messages.back(), "Restoring image");
  stubs.write("bad", std::string(200, 'q'));
  try {
    disk->restoreImage(Value(1), Value(stubs.file("bad")));
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "Unknown image type.");
  }
  // A tool that ends without its marker.
  stubs.add("partclone.restore", "echo 'Partclone v0.3.23'; echo 'error: bad image'");
  try {
    disk->restoreImage(Value(1), Value(stubs.file("image")));
    FAIL();
  } catch (const RuntimeError& e) {
    EXPECT_STREQ(e.what(), "Failed: error: bad image");
  }
}

TEST_F(ToolStubs, SaveChecksEveryProcessOfThePipeline) {
  stubs.add("partclone.ext4",
            "echo 'Partclone v0.3.23 http://partclone.org' >&2; echo IMAGEDATA; "
            "echo 'Partclone successfully cloned' >&2");
  disk->saveImage(Value(1), Value("|cat > " + stubs.file("out.img")));
  EXPECT_EQ(testing::read_file(stubs.file("out.img")), "IMAGEDATA\n");
  EXPECT_EQ(stubs.argv("partclone.ext4"),
            "--rescue --clone --force --source " + stubs.file("part1") + " --overwrite -\n");
  try {
    disk->saveImage(Value(1), Value("|cat > /nonexistent/x"));
    FAIL();
  } catch (const RuntimeError& e) {
    EXPECT_NE(std::string(e.what()).find("Command 'cat > /nonexistent/x' failed with exit code"),
              std::string::npos)
        << e.what();
  }
}

TEST_F(ToolStubs, PipeCommandGroupEndsWithTheFailure) {
  // The pipe command starts a grandchild that would outlive its shell.
  stubs.add("partclone.ext4",
            "i=0; while [ ! -s \"$D/group\" ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done; "
            "echo 'Partclone fail, please check' >&2; sleep 5");
  const std::string cmd = "|sh -c 'echo $$ > " + stubs.file("group") + "; sleep 300' & wait";
  EXPECT_THROW(disk->saveImage(Value(1), Value(cmd)), RuntimeError);
  std::string pid_text = testing::read_file(stubs.file("group"));
  for (int i = 0; i < 100 && pid_text.empty(); ++i) {
    ::usleep(20000);
    pid_text = testing::read_file(stubs.file("group"));
  }
  ASSERT_FALSE(pid_text.empty());
  const pid_t grandchild = static_cast<pid_t>(std::stol(pid_text));
  // Ended with its group: gone once reaped (bounded wait, no timing assertion).
  bool gone = false;
  for (int i = 0; i < 250 && !gone; ++i) {
    gone = ::kill(grandchild, 0) != 0;
    if (!gone) ::usleep(20000);
  }
  EXPECT_TRUE(gone);
}

TEST_F(ToolStubs, BootRecordTool) {
  struct Case {
    const char* version_line;
    const char* system;
    const char* option;
  } cases[] = {{"ms-sys version 2.1.3", "win7", "--mbrnt60"},
               {"ms-sys version 2.6.0", "WIN7", "--mbr7"},
               {"", "vista", "--mbrnt60"},
               {"ms-sys version 2.6.0", "winxp", "--mbr"},
               {"ms-sys version 2.6.0", "auto", "-w"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.system);
    ::unlink(stubs.file("ms-sys.argv").c_str());
    stubs.add("ms-sys", std::string("[ \"$1\" = -v ] && echo '") + c.version_line + "'; exit 0");
    disk->writeMasterBootRecord(Value(c.system));
    EXPECT_EQ(stubs.argv("ms-sys"), std::string("-v\n") + c.option + " /dev/sdz\n");
  }
  stubs.add("ms-sys", "echo 'Writing failed'; exit 0");
  try {
    disk->writePartitionBootRecord(Value(1), Value("fat32"));
    FAIL();
  } catch (const RuntimeError& e) {
    EXPECT_STREQ(e.what(), "Cannot write partition boot record: Writing failed");
  }
  try {
    disk->writePartitionBootRecord(Value(1), Value("--force"));
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "Unknown boot record type '--force'");
  }
  stubs.add("ms-sys", "echo 'NTFS boot record successfully written'");
  disk->writePartitionBootRecord(Value(1), Value("NTFS"));
  EXPECT_NE(stubs.argv("ms-sys").find("-p --ntfs " + stubs.file("part1")), std::string::npos);
  stubs.add("ms-sys", "echo broken >&2; exit 2");
  EXPECT_THROW(disk->writeMasterBootRecord(), RuntimeError);
}

TEST_F(ToolStubs, ResizeAndStartSector) {
  stubs.add("ntfsresize", "", true);
  disk->partitions[0]["size"] = Value(104857600);
  disk->resizeFilesystem(Value(1), Value(0), Value("NTFS"));
  EXPECT_EQ(stubs.argv("ntfsresize"), "--force --size 94371840 " + stubs.file("part1") + "\n");
  EXPECT_EQ(stubs.stdin_of("ntfsresize"), "y\n");
  disk->partitions[0]["size"] = Value(10485760);
  try {
    disk->resizeFilesystem(Value(1));
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "Resizing of filesystem 'ext4' not supported!");
  }
  try {
    disk->resizeFilesystem(Value(1), Value(0), Value("ntfs"));
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "New filesystem size of 0.00 MB is not possible!");
  }
  disk->setNTFSPartitionStartSector(Value(1));
  const std::string part = testing::read_file(stubs.file("part1"));
  EXPECT_EQ(part.substr(24, 12), std::string("xxxx\x00\xA8\x0F\x00xxxx", 12));
  EXPECT_EQ(part.size(), 1024u);
  try {
    disk->createFilesystem(Value(1), Value("vfat"));
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "Creation of filesystem 'vfat' not supported!");
  }
}

}  // namespace
}  // namespace zorv::system
