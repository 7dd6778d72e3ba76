#include "service/client/secrets.h"

#include <pthread.h>

#include <string>

#include "foundation/logging/secret_filter.h"

namespace zorv::service {

void register_secret(std::string_view secret) {
  if (secret.empty()) return;
  logging::secret_filter().add_secrets({secret});
}

void set_thread_name(std::string_view name) {
  std::string n(name.substr(0, 15));
  pthread_setname_np(pthread_self(), n.c_str());
}

}  // namespace zorv::service
