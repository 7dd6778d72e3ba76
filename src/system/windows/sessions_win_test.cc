// Runs under Wine: what its terminal services, window stations and clock
// answer.
#include "system/windows/sessions_win.h"

#include <gtest/gtest.h>

#include "foundation/errors.h"

namespace zorv::system::win {
namespace {

TEST(WinSessionsTest, ConsoleSessionAndEnumeration) {
  long console = getActiveConsoleSessionId();
  EXPECT_GE(console, 0);
  // Wine's terminal services list no sessions at all; the filters are
  // covered over recorded session lists by the platform-neutral tests.
  auto sessions = enumerate_sessions();
  if (!sessions.empty()) {
    auto info = getSessionInformation(sessions.front().id);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->SessionId, sessions.front().id);
  }
  EXPECT_EQ(getSessionInformation(987654), std::nullopt);
  // Filters never invent sessions.
  for (long id : getActiveSessionIds()) {
    bool listed = false;
    for (const auto& s : sessions) listed = listed || s.id == id;
    EXPECT_TRUE(listed);
  }
  EXPECT_TRUE(getUserSessionIds("").empty());
}

TEST(WinSessionsTest, DesktopsOfTheWindowStation) {
  auto desktops = getDesktops();
  EXPECT_NE(std::find(desktops.begin(), desktops.end(), "default"), desktops.end());
  HDESK created = createDesktop("zorvtestdesk");
  ASSERT_NE(created, nullptr);
  desktops = getDesktops();
  EXPECT_NE(std::find(desktops.begin(), desktops.end(), "zorvtestdesk"), desktops.end());
  CloseDesktop(created);
  HWINSTA station = createWindowStation("zorvtestwinsta");
  EXPECT_NE(station, nullptr);
  if (station) CloseWindowStation(station);
}

TEST(WinSessionsTest, LocalSystemTimeRejectsOnlyTheEmptyText) {
  try {
    setLocalSystemTime("");
    FAIL() << "no error";
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), kInvalidTimestring);
  }
  // A text without the fraction only logs.
  EXPECT_NO_THROW(setLocalSystemTime("2014-07-15 13:20:24"));
}

}  // namespace
}  // namespace zorv::system::win
