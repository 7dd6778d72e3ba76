// Reads of the backend's log store: a stored log of any bytes read back
// whole and cut to a size (the first byte chooses it) at a line start.
#include "backend_support.h"
#include "fuzz_support.h"

ZORV_FUZZ_TARGET({
  static zorv::fuzz::BackendStack backend;
  static const std::string dir = [] {
    std::filesystem::create_directories(backend.dir + "/log/bootimage");
    return backend.dir + "/log/bootimage";
  }();
  const int64_t max_size = static_cast<int64_t>(zorv::fuzz::take_mode(input, 256)) * 4;
  std::ofstream(dir + "/c1.dom.tld.log", std::ios::binary | std::ios::trunc)
      .write(input.data(), static_cast<std::streamsize>(input.size()));
  (void)backend.store->call(
      "log_read", {{"logType", "bootimage"}, {"objectId", "c1.dom.tld"}, {"maxSize", max_size}});
})
