// The server version from a connect response's "Server" header.
#include "fuzz_support.h"
#include "service/client/service_client.h"

ZORV_FUZZ_TARGET({
  auto version = zorv::service::ServerVersion::parse(input);
  (void)version.at_least("4.2.0.287");
  (void)version.str();
})
