// The DHCP server configuration: parsed into blocks, written back as text
// and to a file, and its host entries looked up.
#include "formats/dhcpd_conf_file.h"
#include "fuzz_support.h"

ZORV_FUZZ_TARGET({
  static zorv::fuzz::ScratchFile scratch("dhcpd.conf");
  zorv::formats::DHCPDConfFile file{zorv::Value(scratch.path()), 0};
  file.parse(zorv::fuzz::file_lines(input));
  (void)file.getGlobalBlock()->asText();
  for (const auto& host : file.getGlobalBlock()->getBlocks("host", true)) {
    if (host->settings.size() < 2) continue;
    try {
      (void)file.getHost(zorv::Value(host->settings[1]));
    } catch (const zorv::Exception&) {
    }
  }
  file.generate();
})
