#include "bootapp/personality.h"

#include <gtest/gtest.h>

namespace zorv::bootapp {
namespace {

TEST(PersonalityTest, PicksTheProgramFromTheStartName) {
  struct Case {
    const char* argv0;
    Personality want;
  };
  const Case cases[] = {
      {"zorv-boot-debug", Personality::kZorvbootdebug},
      {"ZorvBootDebug", Personality::kZorvbootdebug},
      {"/x/zorvbootdebug.bin", Personality::kZorvbootdebug},
      {"/usr/local/bin/zorv-BOOT-debug.py", Personality::kZorvbootdebug},
      {"pelkin", Personality::kPelkin},
      {"./PEL-KIN", Personality::kPelkin},
      {"zorvmain", Personality::kNetboot},
      {"/usr/bin/foo", Personality::kNetboot},
      {"pelkin.tar.gz", Personality::kNetboot},  // only the last extension goes
      {"zorvbootdebugx", Personality::kNetboot},
      {"", Personality::kNetboot},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv0);
    EXPECT_EQ(personality_of(c.argv0), c.want);
  }
  EXPECT_EQ(normalized_program_name("/a.b/Zorv-Boot-Debug.bin"), "zorvbootdebug");
}

}  // namespace
}  // namespace zorv::bootapp
