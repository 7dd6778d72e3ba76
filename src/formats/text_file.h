// TextFile: a lockable file read as a list of lines (through the family's
// encoding chain, each line keeping its terminator) and written from one.
// TextLines holds the kept lines as one text with line offsets, so that large
// files are read with two allocations. Not safe for concurrent use.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "formats/file.h"

namespace zorv::formats {

class TextLines {
 public:
  // Splits `text` at every line boundary (see line_boundary_at), keeping the
  // terminators.
  void assign_text(std::string text);
  // The same over `size` bytes of `data` (UTF-8), taken over without a copy.
  void assign_buffer(std::shared_ptr<const char[]> data, size_t size);
  // The given lines as they are (no further splitting).
  void assign(const std::vector<std::string>& lines);
  void clear();

  size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }
  std::string_view operator[](size_t i) const {
    size_t start = i == 0 ? 0 : ends_[i - 1];
    return text().substr(start, ends_[i] - start);
  }
  std::vector<std::string> to_vector() const;
  // All lines joined.
  std::string_view text() const { return std::string_view(data_.get(), size_); }
  // Keeps the text alive: it never changes (new lines get a new text), so
  // views into it stay valid as long as the owner is held.
  std::shared_ptr<const void> text_owner() const { return data_; }

 private:
  void split();

  std::shared_ptr<const char> data_;
  size_t size_ = 0;
  std::vector<size_t> ends_;
};

class TextFile : public LockableFile {
 public:
  explicit TextFile(const Value& filename, int64_t lockFailTimeout = kDefaultLockFailTimeout);

  // Clears the kept lines; without an open handle reads the whole file into
  // them (UTF-8, UTF-16 with a byte-order mark, else ISO-8859-1). With an
  // open handle nothing is read. Returns the kept lines. Open and lock errors
  // propagate.
  virtual const TextLines& readlines();
  std::vector<std::string> getLines() const { return lines_.to_vector(); }
  const TextLines& lines() const { return lines_; }

  // Writes to the open handle; OSError "File not opened" without one.
  void write(std::string_view text);
  // A non-empty `sequence` replaces the kept lines; "\n" is appended to every
  // kept line and all are written to the open handle ("File not opened"
  // without one).
  virtual void writelines(const std::vector<std::string>& sequence = {});

  // Getters of the format classes call this: parse() when not parsed yet.
  void requiresParsing();
  bool parsed() const { return parsed_; }
  void set_parsed(bool parsed) { parsed_ = parsed; }

 protected:
  std::optional<std::string> default_encoding() const override { return "utf-8"; }
  // The lines a parse(lines) works on: given non-empty lines replace the kept
  // lines; otherwise the file is read with readlines().
  const TextLines& lines_for_parse(const std::vector<std::string>& given);
  // Runs this class's parse() with no lines (script subclasses: their own).
  virtual void parse_for_getter() {}
  // Opens for writing, writes `lines` (each gets "\n") and closes.
  void write_file_lines(const std::vector<std::string>& lines);

  TextLines lines_;
  std::string line_separator_ = "\n";

 private:
  bool parsed_ = false;
};

}  // namespace zorv::formats
