#include <newt.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "bootapp/ui/snack_internal.h"
#include "bootapp/ui/snack_ui.h"
#include "foundation/errors.h"

namespace zorv::bootapp {

using internal::cells;
using internal::log_failure;

// ---- Boxes -------------------------------------------------------------------

SnackMessageBox::SnackMessageBox(const std::shared_ptr<SnackUI>& ui, int64_t width, int64_t height,
                                 const std::string& title, const std::string& text)
    : ui_(ui), title_(title) {
  build(width, height, text, {});
}

SnackMessageBox::SnackMessageBox(const std::shared_ptr<SnackUI>& ui, int64_t width, int64_t height,
                                 const std::string& title, const std::string& text,
                                 const std::vector<int64_t>& scale_totals)
    : ui_(ui), title_(title) {
  build(width, height, text, scale_totals);
}

void SnackMessageBox::build(int64_t width, int64_t height, const std::string& text,
                            const std::vector<int64_t>& scale_totals) {
  auto ui = ui_.lock();
  if (!ui) throw RuntimeError("The text UI is gone");
  // Sizes and text only: the newt window is made when the box is first
  // drawn, so creating a box never waits for a running dialog.
  width_ = width <= 0 ? ui->width_ - 7 : width;
  if (height <= 0) height = ui->height_ - 7;
  text_height_ = height;
  if (!scale_totals.empty()) {
    text_height_ = height - 4;
    if (text_height_ <= 0) text_height_ = ui->height_ - 7;
  }
  // Whatever size was asked for, the window stays on the screen between the
  // first root-text line and the help line.
  width_ = std::clamp<int64_t>(width_, 1, layout::max_grid_width(ui->width_));
  text_height_ = std::min(text_height_, layout::max_grid_height(ui->height_) -
                                            static_cast<int64_t>(scale_totals.size()));
  text_height_ = std::max<int64_t>(text_height_, 1);
  text_ = ui->mask(text);
  scale_totals_ = scale_totals;
  scale_values_.assign(scale_totals.size(), 0);
  ui->run_or_queue([weak = ui_] {
    if (auto u = weak.lock(); u && u->open_) internal::push_help_line("");
  });
}

void SnackMessageBox::make_window_locked() {
  window_ = std::make_unique<internal::BoxWindow>();
  auto& w = *window_;
  w.grid = newtCreateGrid(1, 1 + static_cast<int>(scale_totals_.size()));
  w.form = newtForm(nullptr, nullptr, 0);
  w.textbox = newtTextbox(-1, -1, cells(width_), cells(text_height_), NEWT_FLAG_WRAP);
  newtGridSetField(w.grid, 0, 0, NEWT_GRID_COMPONENT, w.textbox, 0, 0, 0, 0, 0, 0);
  int row = 1;
  for (int64_t total : scale_totals_) {
    newtComponent scale = newtScale(-1, -1, cells(width_), total);
    newtGridSetField(w.grid, 0, row++, NEWT_GRID_COMPONENT, scale, 0, 0, 0, 0, 0, 0);
    w.scales.push_back(scale);
  }
  newtGridAddComponentsToForm(w.grid, w.form, 1);
}

SnackMessageBox::~SnackMessageBox() {
  auto ui = ui_.lock();
  if (!ui) return;
  try {
    std::lock_guard lock(ui->mutex_);
    ui->forget_box_locked(this);
  } catch (...) {
  }
}

void SnackMessageBox::change(std::function<void(SnackMessageBox&)> work) {
  auto ui = ui_.lock();
  if (!ui) return;
  auto self = std::dynamic_pointer_cast<SnackMessageBox>(weak_from_this().lock());
  if (!self) {
    // Not shared: it cannot outlive a queue entry, so wait for the lock.
    SnackUI::Hold hold(*ui);
    work(*this);
    return;
  }
  ui->run_or_queue([self, work = std::move(work)] {
    auto ui = self->ui_.lock();
    if (!ui) return;
    try {
      work(*self);
    } catch (...) {
      log_failure("Changing a box");
      ui->exit_locked();
      throw;
    }
  });
}

void SnackMessageBox::open_window_locked() {
  auto ui = ui_.lock();
  if (!window_) make_window_locked();
  auto& w = *window_;
  internal::open_window(w.grid, title_);
  w.open = true;
  ui->windows_.push_back({this, false});
  paint_locked();
}

void SnackMessageBox::paint_locked() {
  dirty_ = false;
  auto& w = *window_;
  if (w.shown_text != text_) {
    try {
      newtTextboxSetText(w.textbox, text_.c_str());
      w.shown_text = text_;
    } catch (...) {
      log_failure("Setting the text of a box");
    }
  }
  for (size_t i = 0; i < w.scales.size(); ++i) {
    newtScaleSet(w.scales[i], static_cast<unsigned long long>(std::max(0LL, scale_values_[i])));
  }
  newtDrawForm(w.form);
}

void SnackMessageBox::draw_locked() {
  auto ui = ui_.lock();
  visible_ = true;
  if (!ui || !ui->open_) return;
  if (!window_ || !window_->open) {
    if (ui->dialog_open()) {
      if (std::find(ui->waiting_.begin(), ui->waiting_.end(), this) == ui->waiting_.end())
        ui->waiting_.push_back(this);
      return;
    }
    open_window_locked();
    newtRefresh();
    return;
  }
  if (ui->windows_.back().box == this) {
    paint_locked();
    newtRefresh();
    return;
  }
  // newt draws relative to the top window only: a covered box is drawn by
  // taking the windows above it off and putting them back; under a dialog it
  // waits until the dialog has closed.
  dirty_ = true;
  if (ui->dialog_open()) return;
  for (size_t i = 0; i < ui->windows_.size(); ++i)
    if (ui->windows_[i].box == this) return ui->repaint_from_locked(i);
}

void SnackMessageBox::hide_locked() {
  visible_ = false;
  auto ui = ui_.lock();
  if (!ui || !ui->open_ || !window_ || !window_->open) return;
  if (ui->dialog_open()) return;  // removed when the dialog has closed
  for (size_t i = 0; i < ui->windows_.size(); ++i) {
    if (ui->windows_[i].box != this) continue;
    ui->remove_window_locked(i);
    if (!ui->windows_.empty() && ui->windows_.back().box) ui->windows_.back().box->draw_locked();
    newtRefresh();
    return;
  }
}

void SnackMessageBox::set_text_locked(const std::string& text) {
  auto ui = ui_.lock();
  if (!ui) return;
  text_ = layout::box_text(ui->mask(text), text_height_);
  draw_locked();
}

void SnackMessageBox::add_text_locked(const std::string& text) { set_text_locked(text_ + text); }

void SnackMessageBox::set_scale_locked(size_t index, long long value) {
  if (index >= scale_values_.size()) return;
  // A shown scale whose value did not change would be drawn the same.
  if (scale_values_[index] == value && visible_ && window_ && window_->open) return;
  scale_values_[index] = value;
  draw_locked();
}

SnackMessageBox::UiLock SnackMessageBox::lock_ui() const {
  UiLock held{ui_.lock(), {}};
  if (held.ui) held.lock = std::unique_lock(held.ui->mutex_);
  return held;
}

std::string SnackMessageBox::currentText() const {
  auto lock = lock_ui();
  return text_;
}

void SnackMessageBox::show(int64_t seconds) {
  auto ui = ui_.lock();
  if (!ui) return;
  {
    SnackUI::Hold hold(*ui);
    try {
      draw_locked();
    } catch (...) {
      log_failure("Showing a box");
      ui->exit_locked();
      throw;
    }
  }
  if (seconds > 0) {
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    hide();
  }
}

void SnackMessageBox::hide() {
  auto ui = ui_.lock();
  if (!ui) return;
  SnackUI::Hold hold(*ui);
  try {
    hide_locked();
  } catch (...) {
    log_failure("Hiding a box");
    ui->exit_locked();
    throw;
  }
}

void SnackMessageBox::setText(const std::string& text) {
  change([text](SnackMessageBox& box) { box.set_text_locked(text); });
}

void SnackMessageBox::addText(const std::string& text) {
  change([text](SnackMessageBox& box) { box.add_text_locked(text); });
}

void SnackMessageBox::messageChanged(Reporter&, const std::string& message) {
  addText(message + "\n");
}

namespace {

int64_t seconds_left(Reporter& subject) {
  if (auto* progress = dynamic_cast<ProgressSubject*>(&subject)) return progress->getTimeLeft();
  return 0;
}

}  // namespace

SnackProgressBox::SnackProgressBox(const std::shared_ptr<SnackUI>& ui, int64_t width,
                                   int64_t height, int64_t total, const std::string& title,
                                   const std::string& text)
    : SnackMessageBox(ui, width, height, title, text, {total}) {
  scale_.total = total;
}

void SnackProgressBox::set_state_locked(int64_t state) {
  scale_.state = state;
  set_scale_locked(0, scale_.shown());
}

void SnackProgressBox::setState(int64_t state) {
  change([state](SnackMessageBox& box) {
    static_cast<SnackProgressBox&>(box).set_state_locked(state);
  });
}

std::optional<int64_t> SnackProgressBox::getState() const {
  auto lock = lock_ui();
  return scale_.state;
}

void SnackProgressBox::progressChanged(Reporter&, int64_t state, double, double, int64_t, int64_t) {
  setState(state);
}

void SnackProgressBox::endChanged(Reporter&, int64_t end) {
  change([end](SnackMessageBox& box) {
    auto& self = static_cast<SnackProgressBox&>(box);
    if (self.scale_.set_end(end))
      self.set_state_locked(0);
    else
      self.set_state_locked(self.scale_.state);
  });
}

void SnackCopyProgressBox::messageChanged(Reporter& subject, const std::string& message) {
  addText(layout::eta_line(seconds_left(subject), message));
}

SnackDualProgressBox::SnackDualProgressBox(const std::shared_ptr<SnackUI>& ui, int64_t width,
                                           int64_t height, int64_t total, const std::string& title,
                                           const std::string& text)
    : SnackMessageBox(ui, width, height, title, text, {100, total}) {
  scales_[kCurrent].total = 100;
  scales_[kOverall].total = total;
}

void SnackDualProgressBox::set_locked(Part part, int64_t state) {
  scales_[part].state = state;
  set_scale_locked(part, scales_[part].shown());
}

void SnackDualProgressBox::set_subject(Part part, const std::shared_ptr<ProgressSubject>& subject) {
  subjects_[part].store(subject.get());
  if (subject)
    subject->attachObserver(std::dynamic_pointer_cast<MessageObserver>(shared_from_this()));
}

void SnackDualProgressBox::setOverallProgressSubject(
    const std::shared_ptr<ProgressSubject>& subject) {
  set_subject(kOverall, subject);
}

void SnackDualProgressBox::setCurrentProgressSubject(
    const std::shared_ptr<ProgressSubject>& subject) {
  set_subject(kCurrent, subject);
}

void SnackDualProgressBox::setOverallState(int64_t state) {
  change([state](SnackMessageBox& box) {
    static_cast<SnackDualProgressBox&>(box).set_locked(kOverall, state);
  });
}

void SnackDualProgressBox::setCurrentState(int64_t state) {
  change([state](SnackMessageBox& box) {
    static_cast<SnackDualProgressBox&>(box).set_locked(kCurrent, state);
  });
}

std::optional<int64_t> SnackDualProgressBox::getState() const {
  auto lock = lock_ui();
  return scales_[kOverall].state;
}

int SnackDualProgressBox::part_of(const Reporter& subject) const {
  // A subject's ProgressSubject part and the reporter are one object; compare
  // the most derived addresses.
  const void* id = dynamic_cast<const void*>(&subject);
  for (int part : {kCurrent, kOverall}) {
    const Reporter* s = subjects_[part].load();
    if (s && dynamic_cast<const void*>(s) == id) return part;
  }
  return -1;
}

void SnackDualProgressBox::progressChanged(Reporter& subject, int64_t state, double, double,
                                           int64_t, int64_t) {
  int part = part_of(subject);
  if (part < 0) return;
  change([part, state](SnackMessageBox& box) {
    static_cast<SnackDualProgressBox&>(box).set_locked(static_cast<Part>(part), state);
  });
}

void SnackDualProgressBox::endChanged(Reporter& subject, int64_t end) {
  int part = part_of(subject);
  if (part < 0) return;
  change([part, end](SnackMessageBox& box) {
    auto& self = static_cast<SnackDualProgressBox&>(box);
    auto& scale = self.scales_[part];
    self.set_locked(static_cast<Part>(part), scale.set_end(end) ? 0 : scale.state);
  });
}

void SnackCopyDualProgressBox::messageChanged(Reporter& subject, const std::string& message) {
  addText(layout::eta_line(seconds_left(subject), message));
}

}  // namespace zorv::bootapp
