#include <algorithm>
#include <cmath>

#include "foundation/errors.h"
#include "foundation/logging/logger.h"
#include "foundation/numbers.h"
#include "foundation/text/pattern.h"
#include "system/disk/disk_internal.h"
#include "system/disk/imaging_internal.h"
#include "system/internal/text.h"

namespace zorv::system {

Value SaveImageResult::to_value() const {
  return Value::map(
      {{"TotalTime", Value(TotalTime)}, {"AveRate", Value(AveRate)}, {"AveUnit", Value(AveUnit)}});
}

}  // namespace zorv::system

namespace zorv::system::disk_internal {

using internal::lower;
using internal::trim;

namespace {

std::string group(const Pattern::Groups& g, size_t i) { return std::string(g[i].value_or("")); }

}  // namespace

bool ProgressState::set_state(int64_t state) {
  if (state == state_) return false;
  state_ = state;
  if (subject_) subject_->setState(state);
  return true;
}

void ProgressState::set_message(const std::string& message) {
  message_ = message;
  if (subject_) subject_->setMessage(message);
}

void ShredParser::line(const std::string& raw) {
  if (stopped_) return;
  const std::string text = trim(raw);
  if (text.empty()) {
    stopped_ = true;
    return;
  }
  logger().debug("From shred =>>> {}", text);
  static const Pattern pass_re(
      R"([ \t\n\r\f\x0b]([0-9]+)\/([0-9]+)[ \t\n\r\f\x0b]\(([^\)]+)\)\.\.\.(.*)$)");
  static const Pattern pos_re(R"(([^\/]+)\/([^ \t\n\r\f\x0b]+)[ \t\n\r\f\x0b]+([0-9]+)%)");
  auto m = pass_re.search(text);
  if (!m) {
    last_error_ = text;
    return;
  }
  const std::string iteration = group(*m, 1), kind = group(*m, 3);
  logger().debug("Iteration: {}, data-type: {}", iteration, kind);
  const std::string rest = group(*m, 4);
  auto p = pos_re.search(rest);
  if (!p) return;
  const std::string position = trim(group(*p, 1)) + "/" + group(*p, 2);
  // A percentage the tool cannot mean (too many digits) is not progress.
  auto read = parse_int64(group(*p, 3));
  if (!read || *read > 100) return;
  const int64_t percent = *read;
  logger().debug("Position: {}, percent: {}", position, percent);
  if (percent != state_) {
    set_state(percent);
    set_message(
        fmt::format("Pass {}/{} ({}), position: {}", iteration, iterations_, kind, position));
  }
}

void FillParser::examine(const std::string& piece) {
  if (!subject_) return;
  static const Pattern rate_re(R"(avg\.rate:[ \t\n\r\f\x0b]+([0-9]+)kB/s)");
  static const Pattern pos_re(R"(ipos:[ \t\n\r\f\x0b]+([0-9]+)\.[0-9]+k)");
  if (auto m = rate_re.search(piece)) rate_ = group(*m, 1);
  auto m = pos_re.search(piece);
  if (!m) return;
  auto read = parse_int64(group(*m, 1));
  if (!read) return;
  const double position = static_cast<double>(*read);
  const double percent =
      limit_ > 0 ? std::clamp(position * 100.0 / static_cast<double>(limit_), 0.0, 100.0) : 0.0;
  logger().debug("Position: {}, xfermax: {}, percent: {}", group(*m, 1), limit_,
                 Value(percent).str());
  if (!percent_ || *percent_ != percent) {
    percent_ = percent;
    state_ = static_cast<int64_t>(percent);
    subject_->setState(state_);
    set_message(fmt::format("Pos: {} MB, average transfer rate: {} kB/s",
                            round_even(position / 1024.0), rate_));
  }
}

void ImageParser::piece(const std::vector<std::string>& lines, const std::string& pending) {
  std::vector<std::string> held;
  for (const auto& l : lines) held.push_back(latin1(l));
  if (!pending.empty()) held.push_back(latin1(pending));
  for (size_t i = 0; i < lines.size(); ++i) line(held[i], held);
  if (!lines.empty()) last_message_ = held[lines.size() - 1];
}

void ImageParser::line(const std::string& text, const std::vector<std::string>& held) {
  static const Pattern total_re(
      R"(Total[ \t\n\r\f\x0b]Time:[ \t\n\r\f\x0b]([0-9]+:[0-9]+:[0-9]+),[ \t\n\r\f\x0b]Ave.[ \t\n\r\f\x0b]Rate:[ \t\n\r\f\x0b]*([0-9]*.[0-9]*)([GgMm]B/min))");
  static const Pattern completed_re(R"(Completed:[ \t\n\r\f\x0b]*([0-9\.]+)%)");
  static const Pattern ntfs_re(R"([ \t\n\r\f\x0b]([0-9]+)[\.\,][0-9][0-9][ \t\n\r\f\x0b]percent)");
  if (kind_ == Kind::kRestoreNtfsclone) {
    if (text.find("Syncing") != std::string::npos) {
      logger().info("Restore image: Syncing");
      set_message("Syncing");
      finished_ = true;
    } else if (auto m = ntfs_re.search(text)) {
      auto percent = parse_int64(group(*m, 1));
      if (percent && *percent <= 100 && set_state(*percent)) logger().debug("{}", text);
    } else {
      logger().debug(" -->>> {}", text);
    }
    return;
  }
  logger().debug(" -->>> {}", text);
  if (text.find("Partclone fail") != std::string::npos) {
    std::string joined;
    for (size_t i = 0; i < held.size(); ++i) joined += (i ? "\n" : "") + held[i];
    throw RuntimeError("Failed: " + joined);
  }
  if (text.find("Partclone successfully") != std::string::npos) finished_ = true;
  if (text.find("Total Time") != std::string::npos) {
    if (auto m = total_re.search(text)) {
      result_.TotalTime = group(*m, 1);
      const std::string unit = group(*m, 3);
      auto rate = parse_double(group(*m, 2));
      if (unit[0] == 'G' || unit[0] == 'g') {
        // A rate without digits cannot be converted: the result stays unknown.
        if (rate) {
          result_.AveRate = Value(*rate * 1024.0).str();
          result_.AveUnit = "MB/min";
        }
      } else {
        result_.AveRate = group(*m, 2);
        result_.AveUnit = unit;
      }
    }
  }
  if (!started_) {
    if (kind_ == Kind::kSave && text.find("Calculating bitmap") != std::string::npos) {
      logger().info("Save image: Scanning filesystem");
      set_message("Scanning filesystem");
      return;
    }
    if (std::count(text.begin(), text.end(), ':') != 1 || text.find("http:") != std::string::npos)
      return;
    const size_t colon = text.find(':');
    const std::string key = trim(text.substr(0, colon)), value = trim(text.substr(colon + 1));
    logger().info("Save image: {}: {}", key, value);
    const std::string lkey = lower(key);
    // Both wordings of the used-space line: "Used: ..." and "Space in use: ...".
    const bool used =
        lkey.find("used") != std::string::npos || lkey.find("in use") != std::string::npos;
    if (kind_ == Kind::kSave) {
      set_message(key + ":" + value);
      if (used) {
        set_message("Creating image");
        started_ = true;
      }
    } else {
      set_message(key + ": " + value);
      if (lkey.find("file system") != std::string::npos) {
        filesystem_ = lower(value);
      } else if (used) {
        set_message("Restoring image");
        started_ = true;
      }
    }
    return;
  }
  if (auto m = completed_re.search(text)) {
    auto read = parse_double(group(*m, 1));
    if (!read) return;
    const int64_t percent = round_even(std::clamp(*read, 0.0, 100.0));
    if (percent != state_) {
      logger().debug("{}", text);
      set_state(percent);
    }
  }
}

}  // namespace zorv::system::disk_internal
