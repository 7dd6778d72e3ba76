// The configuration dialog's normaliser of the service address an operator
// types, and the URL splitting behind it.
#include "bootapp/netboot/config_dialog.h"
#include "bootapp/netboot/url_parts.h"
#include "fuzz_support.h"

ZORV_FUZZ_TARGET({
  namespace b = zorv::bootapp;
  const std::string normal = b::normalize_config_server(std::string(input));
  if (normal.empty()) return 0;
  // A normal address is one already: normalising it again changes nothing,
  // unless appending the path made a new "http://" (typed "host/http:" gives
  // "https://host:4447/http://rpc"), which the first step then removes again.
  if (normal.find("http://") == std::string::npos && b::normalize_config_server(normal) != normal)
    __builtin_trap();
  (void)b::split_url(normal);
})
