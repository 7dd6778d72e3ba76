// The flow's one hook object: registered with the system layer at start-up,
// so that every hooked system operation of the run and of its setup scripts
// reaches the run's UI. It leaves every hooked operation as it is so far; the
// operations it follows are added beside it.
#pragma once

#include <memory>

#include "system/hooks.h"

namespace zorv::bootapp {

class UI;

class BootimageUIHook : public system::SystemHook {
 public:
  explicit BootimageUIHook(std::shared_ptr<UI> ui) : ui_(std::move(ui)) {}
  const std::shared_ptr<UI>& ui() const { return ui_; }

 private:
  std::shared_ptr<UI> ui_;
};

}  // namespace zorv::bootapp
