#include "service/log_context.h"

#include <pthread.h>

#include <string>

#include "service/secrets.h"

namespace zorv::service {

struct LogContextSnapshot {};

LogContextHandle capture_log_context() { return std::make_shared<LogContextSnapshot>(); }

void restore_log_context(const LogContextHandle&) {}

void set_thread_name(std::string_view name) {
  std::string n(name.substr(0, 15));
  pthread_setname_np(pthread_self(), n.c_str());
}

void register_secret(std::string_view secret) {
  if (secret.empty()) return;
}

}  // namespace zorv::service
