#include "system/win/sessions.h"

#include <gtest/gtest.h>

#include "foundation/errors.h"

namespace zorv::system::win {
namespace {

// A services session without a user, a user at the console and a
// disconnected remote session, as the enumeration reports them.
std::vector<SessionRecord> machine() {
  return {{0, 4, "Services", "", "", 0},
          {1, 0, "Console", "anna", "PC1", 0},
          {3, 4, "RDP-Tcp#1", "bert", "PC1", 2},
          {4, 6, "RDP-Tcp", "", "", 2}};
}

TEST(WinSessionFilterTest, ProtocolAndStateFilters) {
  using States = std::optional<std::vector<CodeOrName>>;
  struct Case {
    const char* name;
    std::optional<CodeOrName> protocol;
    States states;
    std::vector<long> want;
  };
  const Case cases[] = {
      {"defaults", std::nullopt, std::nullopt, {1, 3}},
      {"rdp", std::string("rdp"), std::nullopt, {3}},
      {"console", std::string("console"), std::nullopt, {1}},
      {"console code", 0L, std::nullopt, {1}},
      {"active only", std::nullopt, States{{std::string("active")}}, {1}},
      {"capitalised state filters nothing", std::nullopt, States{{std::string("Active")}}, {1, 3}},
      {"empty list filters nothing", std::nullopt, States{std::vector<CodeOrName>{}}, {1, 3}},
      {"state code", std::nullopt, States{{4L}}, {3}},
      {"unknown protocol means any", std::string("ssh"), std::nullopt, {1, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(filter_session_ids(machine(), c.protocol, c.states), c.want);
  }
}

TEST(WinSessionFilterTest, InformationMapsNameStatesAndProtocols) {
  auto info = session_information({7, 12, "X", "u", "D", 9});
  EXPECT_EQ(info.StateName, "unknown");
  EXPECT_EQ(info.ProtocolName, "unknown");
  info = session_information(machine()[2]);
  EXPECT_EQ(info.StateName, "disconnected");
  EXPECT_EQ(info.ProtocolName, "rdp");
  EXPECT_EQ(info.WinStationName, "RDP-Tcp#1");
}

TEST(WinSessionChoiceTest, UserNamesWithDomainsAndTheConsoleFallback) {
  std::vector<SessionInformation> infos;
  for (const auto& r : machine()) infos.push_back(session_information(r));
  EXPECT_EQ(user_session_ids(infos, "PC1\\Bert"), std::vector<long>{3});
  EXPECT_TRUE(user_session_ids(infos, "").empty());
  auto console = [] { return 1L; };
  EXPECT_EQ(choose_session(5, std::nullopt, infos, console), 5);
  EXPECT_EQ(choose_session(0, std::string("BERT"), infos, console), 3);
  EXPECT_EQ(choose_session(std::nullopt, std::nullopt, infos, console), 1);
  try {
    choose_session(std::nullopt, std::string("PC1\\bert"), infos, console);
    FAIL() << "no error";
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "Session of user PC1\\bert not found");
  }
}

TEST(WinLocalTimeTest, TheFractionIsRequiredAndDatesAreChecked) {
  auto t = parse_local_system_time("2014-07-15 13:20:24.085661");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->year, 2014);
  EXPECT_EQ(t->month, 7);
  EXPECT_EQ(t->second, 24);
  EXPECT_TRUE(parse_local_system_time("2014-7-5 3:2:4.1"));
  for (const char* bad :
       {"2014-07-15 13:20:24", "15.07.2014", "2014-02-30 00:00:00.0", "2013-02-29 00:00:00.0",
        "2014-07-15 24:00:00.0", "2014-07-15 13:20:24.0856610", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_local_system_time(bad));
  }
}

}  // namespace
}  // namespace zorv::system::win
