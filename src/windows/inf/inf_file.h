// INFFile: one Windows driver INF file read into the records of inf_model.h:
// sections (comments removed, continuation lines joined, string placeholders
// filled in), version, manufacturers with their target-OS decorations and
// one INFDevice per model line and existing install section. get_devices
// picks the devices that fit a target Windows version, a manufacturer and a
// hardware id. Parses once, on the first query or an explicit parse().
// Not safe for concurrent use.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "windows/inf/inf_model.h"

namespace zorv::windows {

class INFFile {
 public:
  // Throws FileNotFoundError "INF file not found: '{path}'".
  explicit INFFile(const std::string& path, std::optional<std::string> inf_name = std::nullopt);

  const std::string& path() const { return path_; }
  const std::string& inf_name() const { return inf_name_; }
  const std::string& encoding() const { return encoding_; }
  uint64_t hash();

  // Reads the whole file anew; on failure the object stays unparsed.
  void parse();
  bool parsed() const { return parsed_; }

  std::vector<INFDevice> get_devices(
      const INFTargetOSVersion& target,
      const std::optional<std::string>& manufacturer = std::nullopt,
      const std::optional<INFHardwareID>& hardware_id = std::nullopt);
  bool is_compatible(const INFTargetOSVersion& target,
                     const std::optional<INFHardwareID>& hardware_id = std::nullopt);

  // "%{name}%" of the first string whose text equals `text`, or nullopt.
  std::optional<std::string> placeholder_of(const std::string& text) const;

  const std::vector<std::shared_ptr<INFSection>>& sections() const { return sections_; }
  const INFSection* section(const std::string& lower_name) const;
  const std::vector<std::pair<std::string, std::string>>& strings() const { return strings_; }
  const std::vector<INFManufacturer>& manufacturers() const { return manufacturers_; }
  const std::vector<INFDevice>& devices() const { return devices_; }
  const std::optional<INFVersion>& version() const { return version_; }

 private:
  struct State;
  void ensure_parsed();

  std::string path_;
  std::string inf_name_;
  std::string encoding_;
  std::optional<uint64_t> hash_;
  bool parsed_ = false;
  std::vector<std::shared_ptr<INFSection>> sections_;
  std::unordered_map<std::string, size_t> section_index_;
  std::vector<std::pair<std::string, std::string>> strings_;
  std::vector<INFManufacturer> manufacturers_;
  std::vector<INFDevice> devices_;
  std::optional<INFVersion> version_;
};

// Text decoding of INF files: UTF-16 with a byte-order mark, else UTF-8,
// else windows-1258 (when every byte is defined there), else ISO-8859-1.
// Returns the UTF-8 text and sets `encoding` to the codec's name.
std::string decode_inf_text(std::string_view bytes, std::string& encoding);

}  // namespace zorv::windows
