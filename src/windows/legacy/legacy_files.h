// The older library's readers of Windows driver files: InfFile (the devices
// an INF file serves), PciidsFile (names from pci.ids or usb.ids) and
// TxtSetupOemFile (a textmode driver description, with its two workarounds
// and the rewrite in code page 1250 with CR LF line ends). All three are
// ConfigFile objects that parse on first use. Records are maps with the keys
// scripts read. Not safe for concurrent use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/config_file.h"
#include "foundation/value.h"

namespace zorv::windows {

// Whether a trimmed line is a section header, and its name: a line starting
// with "[" that has a later "]"; the name is the text between them with
// leading blanks removed.
std::optional<std::string_view> section_header(std::string_view line);

// Unicode text to code page 1250. Throws ValueError naming the first
// character the code page lacks.
std::string encode_cp1250(std::string_view utf8);
// Code page 1250 bytes to UTF-8 (undefined bytes become U+FFFD).
std::string decode_cp1250(std::string_view bytes);

class InfFile : public formats::ConfigFile {
 public:
  explicit InfFile(const Value& filename, int64_t lockFailTimeout = kDefaultLockFailTimeout);

  // Reads the device records (path, class, vendor, device, type) and the
  // source disk names from the given lines or the file.
  void parse(const std::vector<std::string>& lines = {});
  const std::vector<Value>& getDevices();
  const std::vector<std::string>& getSourceDisksNames();
  // Bad ids are logged and give false.
  bool isDeviceKnown(const Value& vendorId, const Value& deviceId,
                     const Value& deviceType = Value());

 protected:
  void parse_for_getter() override { parse(); }

 private:
  std::vector<Value> devices_;
  std::vector<std::string> source_disks_names_;
};

class PciidsFile : public formats::ConfigFile {
 public:
  explicit PciidsFile(const Value& filename, int64_t lockFailTimeout = kDefaultLockFailTimeout);

  void parse(const std::vector<std::string>& lines = {});
  std::optional<std::string> getVendor(const Value& vendorId);
  std::optional<std::string> getDevice(const Value& vendorId, const Value& deviceId);
  std::optional<std::string> getSubDevice(const Value& vendorId, const Value& deviceId,
                                          const Value& subVendorId, const Value& subDeviceId);

  // The parsed entries sorted by their numeric keys (vendor; vendor << 16 |
  // device; vendor << 48 | device << 32 | subvendor << 16 | subdevice).
  template <typename Key>
  using Entries = std::vector<std::pair<Key, std::string_view>>;
  const Entries<uint32_t>& vendors() const { return vendors_; }
  const Entries<uint32_t>& devices() const { return devices_; }
  const Entries<uint64_t>& subDevices() const { return sub_devices_; }

 protected:
  void parse_for_getter() override { parse(); }

 private:
  // Names are views into `text_` (the read text, kept alive here).
  std::shared_ptr<const void> text_;
  Entries<uint32_t> vendors_;
  Entries<uint32_t> devices_;
  Entries<uint64_t> sub_devices_;
};

class TxtSetupOemFile : public formats::ConfigFile {
 public:
  explicit TxtSetupOemFile(const Value& filename,
                           int64_t lockFailTimeout = kDefaultLockFailTimeout);

  // Fails (and the object stays unparsed) without devices or driver disks,
  // or on a line lacking a required separator.
  void parse(const std::vector<std::string>& lines = {});
  const std::vector<Value>& getDevices();
  // Bad ids raise ValueError.
  bool isDeviceKnown(const Value& vendorId, const Value& deviceId,
                     const Value& deviceType = Value());
  Value getDevice(const Value& vendorId, const Value& deviceId, const Value& deviceType = Value(),
                  const Value& architecture = Value("x86"));
  std::vector<std::string> getFilesForDevice(const Value& vendorId, const Value& deviceId,
                                             const Value& deviceType = Value(),
                                             const std::vector<std::string>& fileTypes = {},
                                             const Value& architecture = Value("x86"));
  Value getComponentOptionsForDevice(const Value& vendorId, const Value& deviceId,
                                     const Value& deviceType = Value(),
                                     const Value& architecture = Value("x86"));
  void applyWorkarounds();
  // Writes the records anew (code page 1250, CR LF) through a temporary file;
  // a character the code page lacks fails before the file is touched.
  void generate();
  // The text generate() writes, before encoding.
  std::string generate_text() const;

  const std::vector<std::string>& componentNames() const { return component_names_; }
  const std::vector<Value>& componentOptions() const { return component_options_; }
  const std::vector<Value>& defaultComponentIds() const { return default_component_ids_; }
  const std::vector<std::string>& serviceNames() const { return service_names_; }
  const std::vector<Value>& driverDisks() const { return driver_disks_; }
  const std::vector<Value>& files() const { return files_; }
  const std::vector<Value>& configs() const { return configs_; }

 protected:
  void parse_for_getter() override { parse(); }

 private:
  void clear();

  std::vector<std::string> component_names_;
  std::vector<Value> component_options_;
  std::vector<Value> default_component_ids_;
  std::vector<Value> devices_;
  std::vector<std::string> service_names_;
  std::vector<Value> driver_disks_;
  std::vector<Value> files_;
  std::vector<Value> configs_;
};

}  // namespace zorv::windows
