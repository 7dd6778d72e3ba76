// Cookies and credentials of a client session: what the service sets, what
// a request sends back, and what a script may set.
#include "service/client/session_credentials.h"

#include <gtest/gtest.h>

#include "foundation/errors.h"

namespace zorv::service {
namespace {

TEST(SessionCredentialsTest, CookiesFromSetCookieHeaders) {
  struct Case {
    const char* name;
    std::optional<std::string> given;      // set_session_cookie first
    std::vector<std::string> set_cookies;  // then one response with these
    std::string header;                    // the Cookie header afterwards
    std::optional<std::string> session;    // session_cookie()
    std::optional<std::string> several;    // last_of_several_cookies()
  };
  const Case cases[] = {
      {"none", std::nullopt, {}, "", std::nullopt, std::nullopt},
      {"given only", "sid=abc", {}, "sid=abc", "sid=abc", std::nullopt},
      {"attributes dropped",
       std::nullopt,
       {"sid=1; Path=/; HttpOnly"},
       "sid=1",
       "sid=1",
       std::nullopt},
      {"same name replaced in place", "sid=old", {"sid=new"}, "sid=new", "sid=new", std::nullopt},
      {"second name appended", "sid=a", {"lb=x"}, "sid=a; lb=x", "lb=x", "lb=x"},
      {"line without '=' ignored",
       std::nullopt,
       {"garbage", "sid=2"},
       "sid=2",
       "sid=2",
       std::nullopt},
      {"blanks before '=' trimmed", std::nullopt, {"sid =3"}, "sid=3", "sid=3", std::nullopt},
      {"empty value kept", std::nullopt, {"sid="}, "sid=", "sid=", std::nullopt},
      {"empty given clears", "", {"a=1", "b=2"}, "a=1; b=2", "b=2", "b=2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SessionCredentials s(std::nullopt, std::nullopt, std::nullopt, {});
    s.set_session_cookie(c.given);
    Headers h;
    for (const auto& line : c.set_cookies) h.add("Set-Cookie", line);
    s.store_cookies(h);
    EXPECT_EQ(s.cookie_header(), c.header);
    EXPECT_EQ(s.session_cookie(), c.session);
    EXPECT_EQ(s.last_of_several_cookies(), c.several);
  }
}

TEST(SessionCredentialsTest, CookieWithoutEqualsSignIsRefusedAndClears) {
  SessionCredentials s(std::nullopt, std::nullopt, std::nullopt, {});
  s.set_session_cookie("sid=1");
  try {
    s.set_session_cookie("nonsense");
    FAIL() << "no error";
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "Invalid session cookie, <name>=<value> is needed");
  }
  EXPECT_EQ(s.session_cookie(), std::nullopt);
}

TEST(SessionCredentialsTest, BasicAuthAndEmptyOneTimeCode) {
  SessionCredentials s(std::nullopt, std::nullopt, "", {});
  EXPECT_EQ(s.basic_auth(), std::nullopt);
  EXPECT_EQ(s.totp(), std::nullopt);  // an empty code is none
  s.set_password("secret");
  EXPECT_EQ(s.basic_auth(), std::make_pair(std::string(), std::string("secret")));
  s.set_username("host.test.invalid");
  EXPECT_EQ(s.basic_auth(),
            std::make_pair(std::string("host.test.invalid"), std::string("secret")));
  EXPECT_EQ(s.client_certificate(), std::nullopt);
}

}  // namespace
}  // namespace zorv::service
