#include "bootapp/ui/ui.h"

#include <algorithm>

#include "bootapp/ui/snack_ui.h"
#include "foundation/errors.h"
#include "foundation/logging/logger.h"
#include "foundation/threads/mutex.h"

namespace zorv::bootapp {

std::string mask_confidential(std::string_view text, const std::vector<std::string>& strings) {
  std::string out(text);
  for (const auto& secret : strings) {
    if (secret.empty()) continue;
    std::string next;
    size_t from = 0;
    for (size_t at; (at = out.find(secret, from)) != std::string::npos; from = at + secret.size()) {
      next.append(out, from, at - from);
      next.append(kConfidentialMask);
    }
    if (from == 0) continue;
    next.append(out, from, std::string::npos);
    out = std::move(next);
  }
  return out;
}

void UI::setConfidentialStrings(const std::vector<std::string>& strings) {
  {
    MutexLock lock(confidential_mutex_);
    confidential_.clear();
  }
  for (const auto& s : strings) addConfidentialString(s);
}

void UI::addConfidentialString(const std::string& string) {
  if (string.empty()) throw ValueError("Cannot use empty string as confidential string");
  MutexLock lock(confidential_mutex_);
  if (std::find(confidential_.begin(), confidential_.end(), string) == confidential_.end())
    confidential_.push_back(string);
}

std::vector<std::string> UI::confidentialStrings() const {
  MutexLock lock(confidential_mutex_);
  return confidential_;
}

std::string UI::mask(std::string_view text) const {
  MutexLock lock(confidential_mutex_);
  return mask_confidential(text, confidential_);
}

std::shared_ptr<ProgressBox> UI::createProgressBox(int64_t, int64_t, int64_t, const OptionalText&,
                                                   const std::string&) {
  return std::make_shared<ProgressBox>();
}

std::shared_ptr<ProgressBox> UI::createCopyProgressBox(int64_t, int64_t, int64_t,
                                                       const OptionalText&, const std::string&) {
  return std::make_shared<CopyProgressBox>();
}

std::shared_ptr<DualProgressBox> UI::createDualProgressBox(int64_t, int64_t, int64_t,
                                                           const OptionalText&,
                                                           const std::string&) {
  return std::make_shared<DualProgressBox>();
}

std::shared_ptr<DualProgressBox> UI::createCopyDualProgressBox(int64_t, int64_t, int64_t,
                                                               const OptionalText&,
                                                               const std::string&) {
  return std::make_shared<CopyDualProgressBox>();
}

std::shared_ptr<MessageBox> UI::createMessageBox(int64_t, int64_t, const OptionalText&,
                                                 const std::string&) {
  return std::make_shared<MessageBox>();
}

std::shared_ptr<MessageBox> UI::getMessageBox() { return std::make_shared<MessageBox>(); }

std::shared_ptr<UI> UIFactory(const std::string& type) {
  if (type == "SnackUI" || type == "snack") return std::make_shared<SnackUI>();
  if (type == "dummy" || type == "UI") return std::make_shared<UI>();
  try {
    return std::make_shared<SnackUI>();
  } catch (const std::exception& e) {
    logging::get_logger("zorv.general").warning("Failed to create SnackUI: {}", e.what());
    return std::make_shared<UI>();
  }
}

}  // namespace zorv::bootapp
