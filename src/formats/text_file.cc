#include "formats/text_file.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "formats/text_codec.h"
#include "foundation/errors.h"
#include "foundation/text/text_file.h"
#include "foundation/text/utf8.h"

namespace zorv::formats {

void TextLines::assign_text(std::string text) {
  auto owner = std::make_shared<const std::string>(std::move(text));
  size_ = owner->size();
  data_ = std::shared_ptr<const char>(owner, owner->data());
  split();
}

void TextLines::assign_buffer(std::shared_ptr<const char[]> data, size_t size) {
  size_ = size;
  data_ = std::shared_ptr<const char>(data, data.get());
  split();
}

void TextLines::split() {
  ends_.clear();
  ends_.reserve(size_ / 48 + 1);
  const std::string_view t = text();
  const size_t n = t.size();
  // Bytes that may start a line boundary; everything else is skipped fast.
  static const auto kMaybe = [] {
    std::array<bool, 256> table{};
    for (unsigned char c : {0x0A, 0x0B, 0x0C, 0x0D, 0x1C, 0x1D, 0x1E, 0xC2, 0xE2}) table[c] = true;
    return table;
  }();
  size_t i = 0;
  while (i < n) {
    // Eight bytes at a time while none is a control character or non-ASCII:
    // only those can start a line boundary.
    while (i + 8 <= n) {
      uint64_t word;
      std::memcpy(&word, t.data() + i, 8);
      constexpr uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
      if (((word - kOnes * 0x20) & ~word & kHigh) != 0 || (word & kHigh) != 0) break;
      i += 8;
    }
    const size_t stop = std::min(n, i + 8);
    while (i < stop && !kMaybe[static_cast<unsigned char>(t[i])]) ++i;
    if (i == stop) continue;
    size_t len = line_boundary_at(t, i);
    if (len == 0) {
      ++i;
      continue;
    }
    i += len;
    ends_.push_back(i);
  }
  if (ends_.empty() ? n > 0 : ends_.back() < n) ends_.push_back(n);
}

void TextLines::assign(const std::vector<std::string>& lines) {
  auto text = std::make_shared<std::string>();
  ends_.clear();
  size_t total = 0;
  for (const auto& l : lines) total += l.size();
  text->reserve(total);
  ends_.reserve(lines.size());
  for (const auto& l : lines) {
    *text += l;
    ends_.push_back(text->size());
  }
  size_ = text->size();
  data_ = std::shared_ptr<const char>(text, text->data());
}

void TextLines::clear() {
  data_.reset();
  size_ = 0;
  ends_.clear();
}

std::vector<std::string> TextLines::to_vector() const {
  std::vector<std::string> out;
  out.reserve(size());
  for (size_t i = 0; i < size(); ++i) out.emplace_back((*this)[i]);
  return out;
}

TextFile::TextFile(const Value& filename, int64_t lockFailTimeout)
    : LockableFile(filename, lockFailTimeout) {}

const TextLines& TextFile::readlines() {
  lines_.clear();
  if (handle_) return lines_;
  auto handle = lock_and_open("rb", std::nullopt, "strict");
  auto [data, size] = handle->read_buffer();
  handle->close();
  std::string_view bytes(data.get(), size);
  try {
    check_utf8(bytes);
    lines_.assign_buffer(std::move(data), size);
    return lines_;
  } catch (const ValueError&) {
  }
  lines_.assign_text(decode_with_fallback(std::string(bytes)));
  return lines_;
}

void TextFile::write(std::string_view text) {
  if (!handle_) throw OSError("File not opened");
  handle_->write(text);
}

void TextFile::writelines(const std::vector<std::string>& sequence) {
  if (!handle_) throw OSError("File not opened");
  std::vector<std::string> lines = sequence.empty() ? lines_.to_vector() : sequence;
  for (auto& l : lines) l += line_separator_;
  lines_.assign(lines);
  handle_->write(lines_.text());
}

void TextFile::requiresParsing() {
  if (!parsed_) parse_for_getter();
}

const TextLines& TextFile::lines_for_parse(const std::vector<std::string>& given) {
  if (!given.empty()) {
    lines_.assign(given);
    return lines_;
  }
  return readlines();
}

void TextFile::write_file_lines(const std::vector<std::string>& lines) {
  lines_.assign(lines);
  open("w");
  try {
    writelines();
  } catch (...) {
    close();
    throw;
  }
  close();
}

}  // namespace zorv::formats
