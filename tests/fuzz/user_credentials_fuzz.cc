// The user credentials file ("<user>:<cipher>" lines) as the backend reads
// it: the password of a user, deciphered under the depot's key and handed
// out sealed under a client's.
#include "backend_support.h"
#include "fuzz_support.h"

ZORV_FUZZ_TARGET({
  static zorv::fuzz::BackendStack backend;
  zorv::fuzz::forget_secrets();
  std::ofstream(backend.passwd, std::ios::binary | std::ios::trunc)
      .write(input.data(), static_cast<std::streamsize>(input.size()));
  const size_t colon = input.find(':');
  const std::string user = colon == std::string_view::npos || colon == 0
                               ? "kovrant"
                               : std::string(input.substr(0, colon));
  (void)backend.stack->call("user_getCredentials", {{"username", zorv::Value(user)}});
  (void)backend.stack->call("user_getCredentials",
                            {{"username", zorv::Value(user)}, {"hostId", "c1.dom.tld"}});
})
