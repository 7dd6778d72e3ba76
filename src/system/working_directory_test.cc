#include "system/working_directory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "foundation/errors.h"

namespace zorv::system {
namespace {

std::string current() { return std::filesystem::current_path().string(); }

TEST(WorkingDirectoryTest, ChangesBackAlsoOnError) {
  std::string start = current();
  std::string tmp = std::filesystem::canonical(std::filesystem::temp_directory_path()).string();
  {
    cd scope(tmp);
    EXPECT_EQ(current(), tmp);
    EXPECT_EQ(scope.previous(), start);
  }
  EXPECT_EQ(current(), start);
  EXPECT_THROW(
      {
        cd scope(tmp);
        throw std::runtime_error("inside");
      },
      std::runtime_error);
  EXPECT_EQ(current(), start);
  EXPECT_THROW(cd("/nonexistent/dir"), OSError);
  EXPECT_EQ(current(), start);
}

}  // namespace
}  // namespace zorv::system
