#include "bootapp/netboot/boot_ui_hook.h"

#include <gtest/gtest.h>

#include "bootapp/netboot/flow_state.h"
#include "bootapp/ui/ui.h"
#include "foundation/errors.h"
#include "foundation/subjects/subjects.h"
#include "system/disk/harddisk.h"
#include "system/file_tree.h"
#include "system/hooks.h"

namespace zorv::bootapp {
namespace {

using system::HookArgs;
using system::HookValue;

struct RecordingBox : CopyProgressBox {
  std::string text;
  bool hidden = false;
  void addText(const std::string& t) override { text += t; }
  void hide() override { hidden = true; }
};

struct RecordingDualBox : CopyDualProgressBox {
  std::shared_ptr<ProgressSubject> overall, current;
  bool hidden = false;
  void setOverallProgressSubject(const std::shared_ptr<ProgressSubject>& s) override {
    overall = s;
  }
  void setCurrentProgressSubject(const std::shared_ptr<ProgressSubject>& s) override {
    current = s;
  }
  void hide() override { hidden = true; }
};

class RecordingUI : public UI {
 public:
  std::shared_ptr<RecordingDualBox> dual;
  std::string dual_title;
  std::shared_ptr<DualProgressBox> createCopyDualProgressBox(int64_t, int64_t, int64_t,
                                                             const OptionalText& title,
                                                             const std::string&) override {
    dual = std::make_shared<RecordingDualBox>();
    dual_title = title.value_or("");
    return dual;
  }
  std::shared_ptr<RecordingBox> messages = std::make_shared<RecordingBox>();
  std::vector<std::pair<std::string, std::shared_ptr<RecordingBox>>> windows;
  std::shared_ptr<MessageBox> getMessageBox() override { return messages; }
  std::shared_ptr<ProgressBox> createProgressBox(int64_t w, int64_t h, int64_t,
                                                 const OptionalText& title,
                                                 const std::string&) override {
    return window(w, h, title);
  }
  std::shared_ptr<ProgressBox> createCopyProgressBox(int64_t w, int64_t h, int64_t,
                                                     const OptionalText& title,
                                                     const std::string&) override {
    return window(w, h, title);
  }

 private:
  std::shared_ptr<ProgressBox> window(int64_t w, int64_t h, const OptionalText& title) {
    auto box = std::make_shared<RecordingBox>();
    windows.emplace_back(std::to_string(w) + "x" + std::to_string(h) + " " + title.value_or(""),
                         box);
    return box;
  }
};

class BootUIHookTest : public ::testing::Test {
 protected:
  std::optional<HookArgs> call(const char* method, HookArgs args) {
    return hook_->call(method, args, Value(), nullptr);
  }
  MapFlowState state_;
  std::shared_ptr<RecordingUI> ui_ = std::make_shared<RecordingUI>();
  std::shared_ptr<BootimageUIHook> hook_ = std::make_shared<BootimageUIHook>(ui_, state_);
  std::shared_ptr<system::Harddisk> disk_ = system::Harddisk::bare(Value("/dev/sda"));
};

TEST(PowerWaitTest, OnlyTheFirstWishOfTheRunWaits) {
  EXPECT_EQ(power_wait(false, false), 60);
  EXPECT_EQ(power_wait(true, false), 0);
  EXPECT_EQ(power_wait(false, true), 0);
  EXPECT_EQ(power_wait(true, true), 0);
}

TEST_F(BootUIHookTest, FirstRebootIsDelayedAndLaterRequestsActAtOnce) {
  auto first = call("pre_reboot", {HookValue(Value(10))});
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)[0].value, Value(60));
  EXPECT_TRUE(state_.flag("rebootWanted"));
  EXPECT_FALSE(state_.flag("shutdownWanted"));
  auto second = call("pre_reboot", {HookValue(Value(10))});
  EXPECT_EQ((*second)[0].value, Value(0));
  auto halt = call("pre_halt", {HookValue(Value(5))});
  EXPECT_EQ((*halt)[0].value, Value(0));
  EXPECT_TRUE(state_.flag("shutdownWanted"));
  EXPECT_EQ(ui_->messages->text, "Reboot triggered\nReboot triggered\nShutdown triggered\n");
}

TEST_F(BootUIHookTest, AWishSetBeforeTheCallMakesTheFirstRequestImmediate) {
  // What a bus request does: the flag first, then the call.
  state_.set("shutdownWanted", Value(true));
  EXPECT_EQ((*call("pre_halt", {HookValue(Value(3))}))[0].value, Value(0));
}

TEST_F(BootUIHookTest, DiskOperationsWriteTheirLines) {
  HookValue disk = HookValue::of(disk_);
  EXPECT_FALSE(call("pre_Harddisk_deletePartitionTable", {disk}));
  (void)call("pre_Harddisk_createPartition", {disk, Value(0), Value(100), Value("ntfs"),
                                              Value("primary"), Value(true), Value(false)});
  (void)call("pre_Harddisk_writePartitionBootRecord", {disk, Value(1), Value("fat32")});
  auto resized =
      call("pre_Harddisk_resizeFilesystem", {disk, Value(1), Value("1048576"), Value("ntfs")});
  ASSERT_TRUE(resized);
  EXPECT_EQ((*resized)[1].value, Value(1048576));
  (void)call("pre_Harddisk_resizeFilesystem", {disk, Value(2), Value(0), Value("ntfs")});
  EXPECT_EQ(ui_->messages->text,
            "Deleting partition table on /dev/sda\n"
            "Creating partition (start: 0, end: 100, fs: ntfs, type: primary, boot: True, lba: "
            "False) on disk /dev/sda\n"
            "Writing partition boot record on /dev/sda1\n"
            "Resizing filesystem on partition 1 of disk /dev/sda to 1.00 MB\n"
            "Resizing filesystem on partition 2 of disk /dev/sda to partition size\n");
  EXPECT_THROW(call("pre_Harddisk_resizeFilesystem", {disk, Value(1), Value("abc"), Value("ntfs")}),
               ValueError);
}

TEST_F(BootUIHookTest, CopyWithoutSubjectGetsItsOwnWindowClosedAfterwards) {
  auto args = call("pre_copy", {Value("/a"), Value("/b"), HookValue()});
  ASSERT_TRUE(args);
  ASSERT_EQ(args->size(), 3u);
  auto progress = system::progress_from_hook_value((*args)[2]);
  ASSERT_TRUE(progress);
  auto* subject = dynamic_cast<system::SubjectProgress*>(progress.get());
  ASSERT_TRUE(subject);
  EXPECT_EQ(subject->subject()->getId(), "copy_progress");
  ASSERT_EQ(ui_->windows.size(), 1u);
  EXPECT_EQ(ui_->windows[0].first, "90x30 Copy from /a to /b");
  EXPECT_EQ(subject->subject()->observers().size(), 1u);
  (void)call("post_copy", *args);
  EXPECT_TRUE(ui_->windows[0].second->hidden);
  EXPECT_TRUE(subject->subject()->observers().empty());
}

TEST_F(BootUIHookTest, RepositoryCopyGetsADualWindowWithItsOwnSubjects) {
  depot::CopyArgs args{Value("win10/setup.py"), Value("/tmp/setup.py"), nullptr, nullptr};
  hook_->pre_Repository_copy(args);
  ASSERT_TRUE(args.overall && args.current);
  auto* overall = dynamic_cast<system::SubjectProgress*>(args.overall.get());
  auto* current = dynamic_cast<system::SubjectProgress*>(args.current.get());
  ASSERT_TRUE(overall && current);
  EXPECT_EQ(overall->subject()->getId(), "copy_overall");
  EXPECT_EQ(current->subject()->getId(), "copy_current");
  ASSERT_TRUE(ui_->dual);
  EXPECT_EQ(ui_->dual_title, "Copy from win10/setup.py to /tmp/setup.py");
  EXPECT_EQ(ui_->dual->overall, overall->subject());
  EXPECT_EQ(ui_->dual->current, current->subject());
  hook_->error_Repository_copy(args, nullptr);
  EXPECT_TRUE(ui_->dual->hidden);
}

TEST_F(BootUIHookTest, WipingPartitionZeroIsTitledWithTheDisk) {
  system::addSystemHook(hook_);
  auto args = call("pre_Harddisk_shred", {HookValue::of(disk_), Value("0"), Value(3), HookValue()});
  system::removeSystemHook(*hook_);
  ASSERT_TRUE(args);
  EXPECT_EQ((*args)[0].value, Value(0));
  EXPECT_EQ(ui_->windows.at(0).first, "60x20 Overwriting data on harddisk /dev/sda (3 iterations)");
}

TEST_F(BootUIHookTest, FailedImageSaveClosesItsWindowBeforeTheErrorArrives) {
  system::addSystemHook(hook_);
  bool hidden_when_thrown = false;
  try {
    (void)system::run_hooked(
        "Harddisk_saveImage",
        {HookValue::of(disk_), HookValue(Value(1)), HookValue(Value("/img")), HookValue()},
        [&](HookArgs&) -> HookValue { throw RuntimeError("disk full"); }, nullptr, Value(), 1);
  } catch (const RuntimeError&) {
    hidden_when_thrown = !ui_->windows.empty() && ui_->windows[0].second->hidden;
  }
  system::removeSystemHook(*hook_);
  EXPECT_TRUE(hidden_when_thrown);
  EXPECT_EQ(ui_->windows.at(0).first, "60x20 Creating image of partition /dev/sda1");
}

}  // namespace
}  // namespace zorv::bootapp
