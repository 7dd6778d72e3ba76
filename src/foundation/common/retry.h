// The retry wrapper (`retry`): runs a function up to 1 + retries times with
// the log lines scripts and operators know. Stateless; safe from any thread.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/errors.h"

namespace zorv::common {

struct RetryOptions {
  int retries = 3;
  double wait = 0;  // seconds between attempts
  // When set: only failures it accepts are retried.
  std::function<bool(const std::exception&)> retry_on;
  // Text naming the accepted kinds, for the log line ("(<class 'X'>,)").
  std::string retry_on_text;
  // When set: every failure that is retried is appended here.
  std::vector<std::exception_ptr>* caught_exceptions = nullptr;
};

namespace internal {
// Logs one failed attempt; returns true when another attempt follows.
bool retry_after_failure(const RetryOptions& options, int attempt, const std::exception& error);
}  // namespace internal

// Calls `fn` until it succeeds; rethrows the last failure unchanged.
template <typename Fn>
auto retry(const RetryOptions& options, Fn&& fn) -> decltype(fn()) {
  for (int attempt = 1;; ++attempt) {
    try {
      return fn();
    } catch (const std::exception& e) {
      if (!internal::retry_after_failure(options, attempt, e)) throw;
      if (options.caught_exceptions) options.caught_exceptions->push_back(std::current_exception());
    }
    if (options.wait > 0) std::this_thread::sleep_for(std::chrono::duration<double>(options.wait));
  }
}

}  // namespace zorv::common
