#include <gtest/gtest.h>

#include "foundation/errors.h"
#include "service/bus/websocket_trace.h"
#include "service/http/webdav.h"

namespace zorv::service {
namespace {

std::string multistatus(const std::string& inner) {
  return R"(<?xml version="1.0" encoding="utf-8"?><d:multistatus xmlns:d="DAV:">)" + inner +
         "</d:multistatus>";
}

std::string response(const std::string& href, const std::string& props) {
  return "<d:response>\n  <d:href>" + href + "</d:href>\n  <d:propstat><d:prop>" + props +
         "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
}

TEST(WebdavParseTest, Entries) {
  std::string xml = multistatus(
      response("/dav/dir%20name/", "<d:resourcetype><d:collection/></d:resourcetype>") +
      response("/dav/dir%20name/f%25.txt", "<d:getcontentlength>12</d:getcontentlength>") +
      response("/dav/dir%20name/%C3%A4",
               "<d:getcontenttype>httpd/unix-directory</d:getcontenttype>") +
      response("/dav/.", "") + "<d:response><d:href>/dav/no-propstat</d:href></d:response>");
  auto entries = get_file_infos_from_dav_xml(xml);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0], (DAVFileInfo{"/dav/dir name", "dir", 0}));
  EXPECT_EQ(entries[0].name(), "dir name");
  EXPECT_EQ(entries[1], (DAVFileInfo{"/dav/dir name/f%.txt", "file", 12}));
  EXPECT_EQ(entries[2], (DAVFileInfo{"/dav/dir name/ä", "dir", 0}));
  EXPECT_EQ(entries[1].relative_path("/dav"), "dir name/f%.txt");
  EXPECT_EQ(entries[1].relative_path("/other/x"), "../../dav/dir name/f%.txt");
}

TEST(WebdavParseTest, BadDocuments) {
  struct Case {
    std::string xml;
    const char* message;
  };
  const Case cases[] = {
      {multistatus("<d:other/>"), "No valid davxml given"},
      {multistatus(response("/a", "<d:getcontentlength>x</d:getcontentlength>")),
       "invalid literal for int() with base 10: 'x'"},
      {"<not xml", "unclosed token: line 1, column 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      get_file_infos_from_dav_xml(c.xml);
      FAIL();
    } catch (const ValueError& e) {
      EXPECT_EQ(e.message(), c.message);
    }
  }
}

TEST(WebdavParseTest, ExternalEntitiesAreNotLoaded) {
  std::string xml = R"(<?xml version="1.0"?><!DOCTYPE d [<!ENTITY x SYSTEM "file:///etc/passwd">]>
<d:multistatus xmlns:d="DAV:"><d:response><d:href>&x;</d:href><d:propstat/></d:response></d:multistatus>)";
  // The entity stays unexpanded: the href is empty and the entry skipped.
  EXPECT_TRUE(get_file_infos_from_dav_xml(xml).empty());
}

TEST(WebsocketTraceTest, AuthorizationValuesAreMasked) {
  EXPECT_EQ(
      mask_authorization("GET /messagebus/v1 HTTP/1.1\r\nauthorization: Basic dXNlcjpwdw==\r\n"
                         "Host: x\r\n"),
      "GET /messagebus/v1 HTTP/1.1\r\nauthorization: ***secret***\r\nHost: x\r\n");
  EXPECT_EQ(mask_authorization("Authorization : Bearer t"), "Authorization : ***secret***");
  EXPECT_EQ(mask_authorization("X-Authorization-Hint: keep"), "X-Authorization-Hint: keep");
}

}  // namespace
}  // namespace zorv::service
