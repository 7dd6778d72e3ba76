// Parsers of the running output of shred, dd_rescue, partclone and
// ntfsclone. Each feeds a progress object (which may be null).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "system/disk/harddisk.h"

namespace zorv::system::disk_internal {

// Latin-1 bytes as UTF-8 text.
std::string latin1(std::string_view bytes);

// Base of the parsers: a progress state that changes only on a difference.
class ProgressState {
 public:
  explicit ProgressState(ProgressPtr subject) : subject_(std::move(subject)) {}
  bool set_state(int64_t state);
  void set_message(const std::string& message);
  int64_t state() const { return state_; }
  const std::string& message() const { return message_; }

 protected:
  ProgressPtr subject_;
  int64_t state_ = 0;
  std::string message_;
};

class ShredParser : public ProgressState {
 public:
  ShredParser(int64_t iterations, ProgressPtr subject)
      : ProgressState(std::move(subject)), iterations_(iterations) {}
  // One output line; lines after the first empty one are ignored.
  void line(const std::string& raw);
  const std::string& last_error() const { return last_error_; }

 private:
  int64_t iterations_;
  bool stopped_ = false;
  std::string last_error_;
};

class FillParser : public ProgressState {
 public:
  FillParser(int64_t limit_kib, ProgressPtr subject)
      : ProgressState(std::move(subject)), limit_(limit_kib) {}
  void examine(const std::string& piece);

 private:
  int64_t limit_;
  std::string rate_ = "0";
  std::optional<double> percent_;
};

// partclone (save and restore) and ntfsclone (restore).
class ImageParser : public ProgressState {
 public:
  enum class Kind { kSave, kRestorePartclone, kRestoreNtfsclone };
  ImageParser(Kind kind, ProgressPtr subject) : ProgressState(std::move(subject)), kind_(kind) {}
  // The finished lines of one piece and its unfinished tail. Throws
  // RuntimeError "Failed: ..." on partclone's failure line.
  void piece(const std::vector<std::string>& lines, const std::string& pending);
  bool finished() const { return finished_; }
  const std::string& last_message() const { return last_message_; }
  const std::string& filesystem() const { return filesystem_; }
  const SaveImageResult& result() const { return result_; }

 private:
  void line(const std::string& text, const std::vector<std::string>& held);
  Kind kind_;
  bool started_ = false;
  bool finished_ = false;
  std::string last_message_;
  std::string filesystem_;
  SaveImageResult result_;
};

}  // namespace zorv::system::disk_internal
