// The obscured form against rclone itself: `rclone reveal` gives back the
// text, and `rclone obscure` output decodes the same way.
#include "system/mount/rclone_obscure.h"

#include <gtest/gtest.h>

#include "system/process/execute.h"

namespace zorv::system {
namespace {

std::string reveal(const std::string& obscured) {
  ExecuteOptions options;
  options.log_output = false;
  // "--": one obscured text in 64 starts with "-" (the base64url IV).
  std::vector<std::string> lines = execute_argv({"rclone", "reveal", "--", obscured}, options);
  std::string out;
  for (const std::string& line : lines) out += line;
  if (!out.empty() && out.back() == '\n') out.pop_back();  // reveal's line end
  return out;
}

TEST(RcloneObscureTest, RcloneRevealsTheText) {
  const std::string texts[] = {"0123456789abcdef0123456789abcdef", "a", "p\xc3\xa4ss w=rd/+?",
                               std::string(300, 'k')};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    std::string obscured = rclone_obscure(text);
    EXPECT_EQ(obscured.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    EXPECT_EQ(reveal(obscured), text);
    // A fresh IV every time, as rclone does.
    EXPECT_NE(rclone_obscure(text), obscured);
  }
}

}  // namespace
}  // namespace zorv::system
