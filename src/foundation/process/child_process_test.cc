#include "foundation/process/child_process.h"

#include <gtest/gtest.h>

#include "foundation/errors.h"

namespace zorv {
namespace {

TEST(RunChildTest, FeedsLargeInputAndCapturesBothStreams) {
  std::string input(1 << 20, 'x');
  ChildOptions options;
  options.input = input;
  ChildResult r =
      run_child({"sh", "-c", "cat; head -c 300000 /dev/zero | tr '\\0' e >&2"}, options);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, input);
  EXPECT_EQ(r.err, std::string(300000, 'e'));
  EXPECT_FALSE(r.timed_out);
}

TEST(RunChildTest, StdinIsEmptyWithoutInput) { EXPECT_EQ(run_child({"cat"}).out, ""); }

TEST(RunChildTest, TimeLimitKillsTheChild) {
  ChildOptions options;
  options.timeout = 0.2;
  ChildResult r = run_child({"sleep", "30"}, options);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.exit_code, -9);
}

TEST(RunChildTest, ExplicitEnvironmentIsTheWholeEnvironment) {
  ChildOptions options;
  options.environment = EnvironmentMap{{"PATH", "/usr/bin:/bin"}, {"ONLY", "1"}};
  EXPECT_EQ(run_child({"env"}, options).out, "ONLY=1\nPATH=/usr/bin:/bin\n");
}

TEST(RunChildTest, MissingProgram) {
  try {
    (void)run_child({"no-such-prog-x"});
    FAIL() << "no error";
  } catch (const OSError& e) {
    EXPECT_EQ(e.error_number(), ENOENT);
    EXPECT_EQ(e.filename(), "no-such-prog-x");
  }
  EXPECT_THROW((void)run_child({}), ValueError);
}

}  // namespace
}  // namespace zorv

namespace zorv {
namespace {

TEST(RunChildTest, ChildThatIgnoresItsInputIsNoFailure) {
  ChildOptions options;
  options.input = std::string(1 << 20, 'x');
  ChildResult r = run_child({"sh", "-c", "exit 4"}, options);
  EXPECT_EQ(r.exit_code, 4);
}

}  // namespace
}  // namespace zorv
