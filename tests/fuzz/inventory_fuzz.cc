// Output of the hardware-inventory tools (lspci, lsusb, dmidecode, HD-audio
// codecs, lshw's XML mapped by the audit configuration of the fixtures) and
// the operation chains of the service's hardware-audit configuration.
#include <fstream>
#include <sstream>

#include "foundation/coding/json.h"
#include "fuzz_support.h"
#include "system/inventory/chain.h"
#include "system/inventory/inventory.h"
#include "system/inventory/sources.h"

namespace {

const zorv::Value& audit_config() {
  static const zorv::Value config = [] {
    std::ifstream in(ZORV_SOURCE_DIR "/tests/data/inventory/hwaudit.json");
    std::stringstream text;
    text << in.rdbuf();
    return zorv::coding::json_decode(text.str());
  }();
  return config;
}

}  // namespace

ZORV_FUZZ_TARGET({
  namespace inv = zorv::system::inventory;
  const size_t mode = zorv::fuzz::take_mode(input, 6);
  const auto lines = zorv::fuzz::lines_of(input);
  if (mode == 0) (void)inv::parse_lspci(lines);
  if (mode == 1) (void)inv::parse_lsusb(lines);
  if (mode == 2) (void)inv::parse_dmidecode(lines);
  if (mode == 3) (void)inv::parse_codec(lines);
  if (mode == 4) {
    inv::Sources sources;
    sources.lshw = lines;
    sources.asound_root = "/nonexistent";
    (void)inv::map_inventory(audit_config(), sources);
  }
  if (mode == 5) {
    // The chain, then the value it applies to after the first line feed.
    const size_t nl = input.find('\n');
    const std::string value(nl == std::string_view::npos ? "" : input.substr(nl + 1));
    (void)inv::apply_chain(input.substr(0, nl), zorv::Value(value));
  }
})
