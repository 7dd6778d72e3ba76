// The flow's one hook object: registered with the system layer at start-up
// and with the depot repository after the mount, so that every hooked
// operation of the run, of its setup scripts and of bus requests reaches the
// run's UI: progress windows for copies, wiping and images, one message-box
// line per disk operation, and the wait rule of reboot and halt.
//
// Threads: called synchronously on whatever thread runs the operation (the
// main thread, or a bus worker for reboot and halt). Message-box lines never
// wait for a dialog another thread runs: they go through the UI's pending
// queue. The box slots are only used by the main thread's windowed
// operations, one at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "depot/repository.h"
#include "foundation/threads/mutex.h"
#include "system/hooks.h"

namespace zorv {
class ProgressSubject;
}

namespace zorv::bootapp {

class UI;
class FlowState;
class MessageBox;
class ProgressBox;
class DualProgressBox;

// The wait a reboot or halt goes on with: 60 seconds for the first wish of
// the run (neither flag set yet), 0 afterwards.
int64_t power_wait(bool reboot_wanted, bool shutdown_wanted);

// "Resizing filesystem on partition ... to %0.2f MB" or "... to partition
// size" (size 0 or less), untranslated template filled in.
std::string resize_line(const std::string& partition, const std::string& disk, int64_t size);

class BootimageUIHook : public system::SystemHook, public depot::RepositoryHook {
 public:
  // `state` (the flow's rebootWanted and shutdownWanted) must outlive the hook.
  BootimageUIHook(std::shared_ptr<UI> ui, FlowState& state);
  const std::shared_ptr<UI>& ui() const { return ui_; }

  std::optional<system::HookArgs> call(std::string_view method, const system::HookArgs& args,
                                       const Value& kwargs, std::exception_ptr error) override;
  const void* identity() const override { return static_cast<const system::SystemHook*>(this); }

  void pre_Repository_copy(depot::CopyArgs& args) override;
  void post_Repository_copy(const depot::CopyArgs& args) override;
  void error_Repository_copy(const depot::CopyArgs& args, std::exception_ptr error) override;

  // The boxes of the latest operation of each kind (null before the first).
  std::shared_ptr<ProgressBox> copyProgressBox() const { return copy_box_; }
  std::shared_ptr<DualProgressBox> copyDualProgressBox() const { return dual_box_; }
  std::shared_ptr<ProgressBox> wipeProgressBox() const { return wipe_box_; }
  std::shared_ptr<ProgressBox> saveImageProgressBox() const { return save_box_; }
  std::shared_ptr<ProgressBox> restoreImageProgressBox() const { return restore_box_; }

 private:
  // Appends `line` and a line feed to the UI's current message box without
  // waiting for another thread's dialog; a failure (UI closed) is logged.
  void add_line(const std::string& line);
  int64_t wish(const char* flag);
  std::optional<system::HookArgs> pre(std::string_view op, const system::HookArgs& args);
  void close(std::string_view op, const system::HookArgs& args);
  system::HookValue open_window(std::shared_ptr<ProgressBox>& slot, const system::HookValue& given,
                                const char* subject_id, const std::string& title, int64_t width,
                                int64_t height, bool copy_box);

  std::shared_ptr<UI> ui_;
  FlowState& state_;
  Mutex wish_mutex_;  // one reboot/halt decision at a time
  std::shared_ptr<ProgressBox> copy_box_;
  std::shared_ptr<DualProgressBox> dual_box_;
  std::shared_ptr<ProgressBox> wipe_box_;
  std::shared_ptr<ProgressBox> save_box_;
  std::shared_ptr<ProgressBox> restore_box_;
};

}  // namespace zorv::bootapp
