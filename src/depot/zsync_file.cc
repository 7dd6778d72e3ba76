#include "depot/zsync_file.h"

#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "depot/local_file.h"
#include "depot/zsync.h"
#include "foundation/errors.h"
#include "foundation/logging/logger.h"

namespace zorv::depot {

namespace {

std::string trimmed(std::string_view text) {
  const char* blank = " \t\r\n\f\v";
  auto start = text.find_first_not_of(blank);
  if (start == std::string_view::npos) return {};
  auto end = text.find_last_not_of(blank);
  return std::string(text.substr(start, end - start + 1));
}

std::string read_all(const std::string& path) {
  LocalFile in(path, LocalFile::Mode::Read);
  std::string out;
  char buffer[65536];
  for (std::size_t n; (n = in.read(buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  return out;
}

bool is_mtime(std::string key) {
  for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return key == "mtime";
}

}  // namespace

void ZsyncFile::parse() {
  logging::get_logger("zorv.general").debug("Parsing zsync file {}", getFilename());
  std::string content = read_all(getFilename());
  header_.clear();
  std::size_t pos = 0;
  while (pos < content.size()) {
    auto end = content.find('\n', pos);
    std::size_t next = end == std::string::npos ? content.size() : end + 1;
    std::string line = trimmed(std::string_view(content).substr(pos, next - pos));
    pos = next;
    if (line.empty()) break;
    auto colon = line.find(':');
    if (colon == std::string::npos) throw ValueError(fmt::format("Invalid header line '{}'", line));
    std::string key = trimmed(std::string_view(line).substr(0, colon));
    std::string value = trimmed(std::string_view(line).substr(colon + 1));
    auto found = std::find_if(header_.begin(), header_.end(), [&](const auto& e) { return e.first == key; });
    if (found != header_.end())
      found->second = value;
    else
      header_.emplace_back(key, value);
  }
  data_ = content.substr(pos);
  parsed_ = true;
}

void ZsyncFile::generate(const std::optional<std::string>& dataFile) {
  if (dataFile) {
    create_zsync_file(*dataFile, getFilename(), true);
    parse();
  }
  std::string out;
  for (const auto& [key, value] : header_)
    if (!is_mtime(key)) out += key + ": " + value + "\n";
  out += "\n";
  out += data_;
  LocalFile file(getFilename(), LocalFile::Mode::Truncate);
  file.write(out);
}

}  // namespace zorv::depot
