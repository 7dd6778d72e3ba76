#include "service/client/unavailable_window.h"

#include <utility>

namespace zorv::service {

void UnavailableWindow::check(double now) {
  std::exception_ptr error;
  {
    MutexLock lock(mutex_);
    if (error_ && until_ >= now)
      error = error_;
    else
      error_ = nullptr;
  }
  if (error) std::rethrow_exception(error);
}

void UnavailableWindow::remember(std::exception_ptr error, double until) {
  MutexLock lock(mutex_);
  error_ = std::move(error);
  until_ = until;
}

}  // namespace zorv::service
