#include "bootapp/netboot/boot_ui_hook.h"

#include <fmt/format.h>

#include <initializer_list>

#include "bootapp/netboot/flow_constants.h"
#include "bootapp/netboot/flow_state.h"
#include "bootapp/netboot/text_fill.h"
#include "bootapp/netboot/translation.h"
#include "bootapp/ui/snack_ui.h"
#include "bootapp/ui/ui.h"
#include "foundation/force/force.h"
#include "foundation/logging/logger.h"
#include "foundation/subjects/subjects.h"
#include "foundation/threads/mutex.h"
#include "system/disk/harddisk.h"
#include "system/file_tree.h"

namespace zorv::bootapp {

namespace {

using system::HookArgs;
using system::HookValue;

logging::Logger& logger() { return logging::get_logger(kFlowLoggerName); }

constexpr int64_t kFirstWishWait = 60;

std::string text_of(const HookValue& value) { return value.value.str(); }

std::string disk_device(const HookArgs& args) {
  if (args.empty()) return "";
  if (auto disk = args[0].as<system::Harddisk>()) return disk->device;
  return text_of(args[0]);
}

std::string partition_device(const HookArgs& args, int64_t partition) {
  if (auto disk = args[0].as<system::Harddisk>()) {
    try {
      const Value& entry = disk->getPartition(Value(partition));
      if (const Value* device = entry.is_map() ? entry.as_map().get("device") : nullptr)
        return device->str();
    } catch (const std::exception&) {
      // A partition the table does not list yet: named after the disk.
    }
    return disk->device + std::to_string(partition);
  }
  return text_of(args[0]) + std::to_string(partition);
}

std::shared_ptr<ProgressSubject> subject_of(const system::ProgressPtr& progress) {
  if (auto* p = dynamic_cast<system::SubjectProgress*>(progress.get())) return p->subject();
  return nullptr;
}

system::ProgressPtr new_progress(const char* id, const std::string& title) {
  return std::make_shared<system::SubjectProgress>(
      std::make_shared<ProgressSubject>(id, std::string(), title));
}

void detach(const system::ProgressPtr& progress, const std::shared_ptr<MessageObserver>& box) {
  if (auto subject = subject_of(progress)) subject->detachObserver(*box);
}

}  // namespace

int64_t power_wait(bool reboot_wanted, bool shutdown_wanted) {
  return reboot_wanted || shutdown_wanted ? 0 : kFirstWishWait;
}

std::string resize_line(const std::string& partition, const std::string& disk, int64_t size) {
  if (size > 0) {
    std::string pattern = _("Resizing filesystem on partition %s of disk %s to %0.2f MB");
    std::string mb = fmt::format("{:.2f}", static_cast<double>(size) / 1048576.0);
    std::string out;
    size_t at = pattern.find("%0.2f");
    if (at != std::string::npos) pattern.replace(at, 5, mb);
    return translate_fill(pattern, {partition, disk});
  }
  return translate_fill("Resizing filesystem on partition %s of disk %s to partition size",
                        {partition, disk});
}

BootimageUIHook::BootimageUIHook(std::shared_ptr<UI> ui, FlowState& state)
    : ui_(std::move(ui)), state_(state) {}

void BootimageUIHook::add_line(const std::string& line) {
  if (!ui_) return;
  std::shared_ptr<UI> ui = ui_;
  auto work = [ui, text = line + "\n"] { ui->getMessageBox()->addText(text); };
  try {
    if (auto* snack = dynamic_cast<SnackUI*>(ui.get()))
      snack->run_or_queue(work);
    else
      work();
  } catch (const std::exception& e) {
    logger().warning("Failed to show '{}': {}", line, e.what());
  }
}

int64_t BootimageUIHook::wish(const char* flag) {
  MutexLock lock(wish_mutex_);
  int64_t wait = power_wait(state_.flag("rebootWanted"), state_.flag("shutdownWanted"));
  state_.set(flag, Value(true));
  return wait;
}

HookValue BootimageUIHook::open_window(std::shared_ptr<ProgressBox>& slot, const HookValue& given,
                                       const char* subject_id, const std::string& title,
                                       int64_t width, int64_t height, bool copy_box) {
  system::ProgressPtr progress = system::progress_from_hook_value(given);
  if (!progress) progress = new_progress(subject_id, title);
  slot = copy_box ? ui_->createCopyProgressBox(width, height, 100, title, "")
                  : ui_->createProgressBox(width, height, 100, title, "");
  if (auto subject = subject_of(progress); subject && slot) subject->attachObserver(slot);
  return system::progress_hook_value(progress);
}

void BootimageUIHook::close(std::string_view op, const HookArgs& args) {
  std::shared_ptr<ProgressBox>* slot = nullptr;
  if (op == "copy") slot = &copy_box_;
  if (op == "Harddisk_shred") slot = &wipe_box_;
  if (op == "Harddisk_saveImage") slot = &save_box_;
  if (op == "Harddisk_restoreImage") slot = &restore_box_;
  if (!slot || !*slot || args.empty()) return;
  system::ProgressPtr progress = system::progress_from_hook_value(args.back());
  if (!progress) return;
  detach(progress, *slot);
  (*slot)->hide();
}

std::optional<HookArgs> BootimageUIHook::pre(std::string_view op, const HookArgs& args) {
  auto device = [&] { return disk_device(args); };
  if (op == "reboot" || op == "halt") {
    add_line(op == "reboot" ? _("Reboot triggered") : _("Shutdown triggered"));
    return HookArgs{HookValue(Value(wish(op == "reboot" ? "rebootWanted" : "shutdownWanted")))};
  }
  if (op == "copy" && args.size() == 3) {
    std::string title = translate_fill("Copy from %s to %s", {text_of(args[0]), text_of(args[1])});
    HookValue progress =
        open_window(copy_box_, args[2], "copy_progress", title, 90, 30, /*copy_box=*/true);
    return HookArgs{args[0], args[1], progress};
  }
  if (op == "Harddisk_deletePartitionTable") {
    add_line(translate_fill("Deleting partition table on %s", {device()}));
    return std::nullopt;
  }
  if (op == "Harddisk_writePartitionBootRecord" && args.size() == 3) {
    add_line(translate_fill("Writing partition boot record on %s%s", {device(), text_of(args[1])}));
    return std::nullopt;
  }
  if (op == "Harddisk_createPartition" && args.size() == 7) {
    add_line(translate_fill(
        "Creating partition (start: %s, end: %s, fs: %s, type: %s, boot: %s, lba: %s) "
        "on disk %s",
        {text_of(args[1]), text_of(args[2]), text_of(args[3]), text_of(args[4]), text_of(args[5]),
         text_of(args[6]), device()}));
    return std::nullopt;
  }
  if (op == "Harddisk_deletePartition" && args.size() == 2) {
    add_line(translate_fill("Deleting partition %s on disk %s", {text_of(args[1]), device()}));
    return std::nullopt;
  }
  if (op == "Harddisk_mountPartition" && args.size() >= 2) {
    add_line(translate_fill("Mounting partition %s of disk %s", {text_of(args[1]), device()}));
    return std::nullopt;
  }
  if (op == "Harddisk_umountPartition" && args.size() == 2) {
    add_line(translate_fill("Umounting partition %s of disk %s", {text_of(args[1]), device()}));
    return std::nullopt;
  }
  if (op == "Harddisk_createFilesystem" && args.size() == 3) {
    add_line(translate_fill("Creating filesystem %s on partition %s of disk %s",
                            {text_of(args[2]), text_of(args[1]), device()}));
    return std::nullopt;
  }
  if (op == "Harddisk_resizeFilesystem" && args.size() == 4) {
    int64_t size = forceInt(args[2].value);
    add_line(resize_line(text_of(args[1]), device(), size));
    return HookArgs{args[1], HookValue(Value(size)), args[3]};
  }
  if (op == "Harddisk_shred" && args.size() == 4) {
    int64_t partition = forceInt(args[1].value);
    int64_t iterations = forceInt(args[2].value);
    std::string title =
        partition == 0
            ? translate_fill("Overwriting data on harddisk %s (%d iterations)", {device()})
            : translate_fill("Overwriting data on partition %s (%d iterations)",
                             {partition_device(args, partition)});
    size_t at = title.find("%d");
    if (at != std::string::npos) title.replace(at, 2, std::to_string(iterations));
    HookValue progress = open_window(wipe_box_, args[3], "shred_progress", title, 60, 20, false);
    return HookArgs{HookValue(Value(partition)), args[2], progress};
  }
  if ((op == "Harddisk_saveImage" || op == "Harddisk_restoreImage") && args.size() == 4) {
    int64_t partition = forceInt(args[1].value);
    bool save = op == "Harddisk_saveImage";
    std::string title = translate_fill(
        save ? "Creating image of partition %s" : "Restoring partition %s from image",
        {partition_device(args, partition)});
    HookValue progress =
        open_window(save ? save_box_ : restore_box_, args[3],
                    save ? "saveImage_progress" : "restoreImage_progress", title, 60, 20, false);
    return HookArgs{HookValue(Value(partition)), args[2], progress};
  }
  if (op == "auditHardware") {
    add_line(_("Running hardware audit"));
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<HookArgs> BootimageUIHook::call(std::string_view method, const HookArgs& args,
                                              const Value&, std::exception_ptr) {
  if (method.substr(0, 4) == "pre_") return pre(method.substr(4), args);
  std::string_view op;
  if (method.substr(0, 5) == "post_")
    op = method.substr(5);
  else if (method.substr(0, 6) == "error_")
    op = method.substr(6);
  if (!op.empty()) close(op, args);
  return std::nullopt;
}

void BootimageUIHook::pre_Repository_copy(depot::CopyArgs& args) {
  std::string title =
      translate_fill("Copy from %s to %s", {args.source.str(), args.destination.str()});
  if (!args.overall) args.overall = new_progress("copy_overall", title);
  if (!args.current) args.current = new_progress("copy_current", title);
  dual_box_ = ui_->createCopyDualProgressBox(90, 30, 100, title, "");
  if (!dual_box_) return;
  if (auto subject = subject_of(args.overall)) dual_box_->setOverallProgressSubject(subject);
  if (auto subject = subject_of(args.current)) dual_box_->setCurrentProgressSubject(subject);
}

void BootimageUIHook::post_Repository_copy(const depot::CopyArgs& args) {
  if (!dual_box_) return;
  detach(args.overall, dual_box_);
  detach(args.current, dual_box_);
  dual_box_->hide();
}

void BootimageUIHook::error_Repository_copy(const depot::CopyArgs& args, std::exception_ptr) {
  post_Repository_copy(args);
}

}  // namespace zorv::bootapp
