// The 503 window of a service client: after the service answered "503
// Service Unavailable" with a Retry-After, every request until that deadline
// fails at once with the same error instead of reaching the service again.
// Safe to call from any thread; its lock is a leaf (nothing else is taken or
// called while it is held).
#pragma once

#include <exception>

#include "foundation/threads/mutex.h"

namespace zorv::service {

class UnavailableWindow {
 public:
  // Rethrows the remembered error while `now` is not past its deadline, and
  // forgets it otherwise. Times are seconds on the client's monotonic clock.
  void check(double now);
  // Remembers `error` until `until`, replacing an earlier one.
  void remember(std::exception_ptr error, double until);

 private:
  Mutex mutex_;
  std::exception_ptr error_ ZORV_GUARDED_BY(mutex_);  // raised again as is
  double until_ ZORV_GUARDED_BY(mutex_) = 0;
};

}  // namespace zorv::service
