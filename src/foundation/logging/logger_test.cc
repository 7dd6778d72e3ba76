#include "foundation/logging/logger.h"

#include <gtest/gtest.h>

namespace zorv::logging {
namespace {

TEST(LoggerTest, SameLoggerForSameName) {
  EXPECT_EQ(&get_logger("a.b"), &get_logger("a.b"));
  get_logger("a.b").debug("value {} and {}", Value::list({1, "x"}), 3);
}

}  // namespace
}  // namespace zorv::logging
