// Test helpers of the logging tests: a stream that keeps what it gets and a
// clean logging state per test.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/logging/handlers.h"
#include "foundation/logging/log_context.h"
#include "foundation/logging/logging_config.h"
#include "foundation/logging/secret_filter.h"
#include "foundation/threads/mutex.h"

namespace zorv::logging {

class CaptureStream : public LogStream {
 public:
  explicit CaptureStream(std::optional<bool> terminal = false) : terminal_(terminal) {}
  void write(std::string_view text) override {
    MutexLock lock(mutex_);
    text_ += text;
  }
  std::optional<bool> is_terminal() const override { return terminal_; }
  std::string describe() const override { return "<capture>"; }
  std::string text() const {
    MutexLock lock(mutex_);
    return text_;
  }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::string all = text();
    size_t from = 0;
    for (size_t at; (at = all.find('\n', from)) != std::string::npos; from = at + 1)
      out.push_back(all.substr(from, at - from));
    return out;
  }

 private:
  mutable Mutex mutex_;
  std::string text_;
  std::optional<bool> terminal_;
};

// Every test starts from the start-up state with no secrets and no filter.
class LoggingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_logging();
    secret_filter().clear_secrets();
    secret_filter().set_min_length(5);
  }
  void TearDown() override {
    reset_logging();
    secret_filter().clear_secrets();
  }
  // Console lines at `level` into a capture stream; returns it.
  std::shared_ptr<CaptureStream> capture(int level, std::optional<std::string> format = {}) {
    auto stream = std::make_shared<CaptureStream>();
    LoggingConfig config;
    config.stderr_level = level;
    config.stderr_file = stream;
    config.stderr_format = std::move(format);
    logging_config(config);
    return stream;
  }
};

}  // namespace zorv::logging
