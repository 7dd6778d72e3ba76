// File-tree operations of the system layer: sizes and counts of trees,
// creating directories with a fixed mode, and copying files and trees with a
// progress report. The walks and the copy run under the system hook protocol
// (operations getDirectorySize, getSize, countFiles, getCountAndSize, copy);
// every recursion level is one hooked call. Safe to call from any thread;
// hooks are called on the calling thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "foundation/subjects/subjects.h"
#include "foundation/value.h"
#include "system/hooks.h"

namespace zorv::system {

// What `copy` reports progress to. The scripting layer adapts its progress
// subjects to this; the object passes through the hooks as it was given.
class ProgressReporter {
 public:
  virtual ~ProgressReporter() = default;
  virtual void reset() = 0;
  virtual void setEnd(int64_t end) = 0;
  virtual void setMessage(const std::string& message) = 0;
  virtual void addToState(int64_t amount) = 0;
  virtual void setState(int64_t state) = 0;
};
using ProgressPtr = std::shared_ptr<ProgressReporter>;

// A progress subject of the foundation as the copy's progress report.
class SubjectProgress : public ProgressReporter {
 public:
  explicit SubjectProgress(std::shared_ptr<ProgressSubject> subject)
      : subject_(std::move(subject)) {}
  void reset() override { subject_->reset(); }
  void setEnd(int64_t end) override { subject_->setEnd(end); }
  void setMessage(const std::string& message) override { subject_->setMessage(message); }
  void addToState(int64_t amount) override { subject_->addToState(amount); }
  void setState(int64_t state) override { subject_->setState(state); }
  const std::shared_ptr<ProgressSubject>& subject() const { return subject_; }

 private:
  std::shared_ptr<ProgressSubject> subject_;
};

// The hook value for a progress object, and back (null when absent or when
// a hook replaced it with something else).
inline HookValue progress_hook_value(const ProgressPtr& progress) {
  return HookValue::of<ProgressReporter>(progress);
}
inline ProgressPtr progress_from_hook_value(const HookValue& value) {
  return value.as<ProgressReporter>();
}

// Total size of the regular files below a directory (links skipped). Fails
// with OSError when the path is no readable directory.
int64_t getDirectorySize(const Value& path);
// The four walks with the result as the last post_ hook left it (the
// scripting interface returns that unchanged). `operation` is one of
// "getDirectorySize", "getSize", "countFiles", "getCountAndSize".
Value tree_walk(std::string_view operation, const Value& path);
// Size of a file, or of all regular files below a directory. Links and
// missing paths count 0.
int64_t getSize(const Value& path);
// 1 for a file, or the number of files below a directory. Links count 0.
int64_t countFiles(const Value& path);
// (count, size) of a file or tree; links are followed. A link that leads
// back into the directories being walked raises OSError (ELOOP).
std::pair<int64_t, int64_t> getCountAndSize(const Value& path);

// Creates `newDir` and its missing parents, each with exactly `mode`.
// Throws OSError "A file with the same name as the desired dir, '{newDir}',
// already exists." when a non-directory has that name.
void mkdir(const Value& newDir, int mode = 0750);

// Copies a file or tree (see the rules in file_tree.cc). A trailing "/*" or
// "/*.*" (or with "\") copies a directory's content. Permission bits and
// time stamps are copied; "operation not permitted" is ignored when setting
// them, any failure to copy data fails the copy. Links are followed; cycles
// raise OSError (ELOOP).
void copy(const Value& src, const Value& dst, const ProgressPtr& progressSubject = nullptr);

// Python's os.path.abspath: absolute and lexically normal, no trailing "/".
std::string absolute_path(const std::string& path);
// "12KiB" and the like (base 2, halves to even).
std::string format_file_size(int64_t size);

}  // namespace zorv::system
