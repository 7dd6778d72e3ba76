// Downloads driven by scripted listings of the stand-in: the base entry is
// found by its path, recursion stays strictly below the source, and names
// that cannot be local file names are refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "service/client/address.h"
#include "service/client/service_client.h"
#include "service/test_peers.h"

namespace zorv::service {
namespace {

namespace fs = std::filesystem;

std::string listing(const std::vector<std::pair<std::string, bool>>& entries) {
  std::string xml = R"(<?xml version="1.0"?><D:multistatus xmlns:D="DAV:">)";
  for (const auto& [href, dir] : entries)
    xml += "<D:response><D:href>" + href + "</D:href><D:propstat><D:prop>" +
           (dir ? "<D:resourcetype><D:collection/></D:resourcetype>"
                : "<D:getcontentlength>3</D:getcontentlength>") +
           "</D:prop></D:propstat></D:response>";
  return xml + "</D:multistatus>";
}

Value dav(int status, const std::string& body) {
  return Value::map({{"status", status}, {"body", body}});
}

TEST(WebdavDownloadTest, HostileListingsStayBounded) {
  peers::Standin peer("server");
  peer.scenario(
      Value::map({{"responses",
                   Value::map({
                       // The source is listed second, its parent and itself again too.
                       {"PROPFIND /dav/src/", dav(207, listing({{"/dav/src/a.txt", false},
                                                                {"/dav/src/", true},
                                                                {"/dav/", true},
                                                                {"/dav/src/sub/", true}}))},
                       {"PROPFIND /dav/src/sub/",
                        dav(207, listing({{"/dav/src/sub/", true}, {"/dav/src/", true}}))},
                       {"PROPFIND /dav/src/a.txt/", dav(207, listing({{"/dav/src/a.txt", false}}))},
                       {"GET /dav/src/a.txt", dav(200, "abc")},
                       {"PROPFIND /dav/bad/",
                        dav(207, listing({{"/dav/bad/", true}, {"/dav/bad/x%00y", false}}))},
                   })}}));
  std::string home = peers::make_temp_dir("zorv-home");
  setenv("HOME", home.c_str(), 1);
  reset_address_caches();
  ServiceClientOptions o;
  o.address = {peer.address()};
  o.verify = {"accept_all"};
  auto c = ServiceClient::create(o);
  std::string dest = home + "/dest";
  fs::create_directories(dest);
  c->download("/dav/src", dest);
  std::ifstream in(dest + "/src/a.txt");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "abc");
  EXPECT_TRUE(fs::is_directory(dest + "/src/sub"));
  EXPECT_FALSE(fs::exists(dest + "/src/src"));
  EXPECT_FALSE(fs::exists(dest + "/src/dav"));
  try {
    c->download("/dav/bad", dest);
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_EQ(e.message(), std::string("Invalid name in listing: '/dav/bad/x\\x00y'"));
  }
  // Redirects are not followed: the 3xx answer comes back as it is.
  peer.scenario(Value::map(
      {{"responses",
        Value::map({{"GET /moved",
                     Value::map({{"status", 302},
                                 {"headers", Value::map({{"Location",
                                                          "https://elsewhere.invalid/"}})}})}})}}));
  peer.reset_calls();
  EXPECT_EQ(c->raw_request("GET", "/moved", {}).status_code, 302);
  EXPECT_EQ(peer.calls().as_list().size(), 1u);
  fs::remove_all(home);
}

TEST(WebdavDownloadTest, UploadHeadersAndDeleteStatuses) {
  peers::Standin peer("server");
  peer.scenario(Value::map({{"responses", Value::map({{"PUT /dav/zero", dav(201, "")},
                                                      {"DELETE /dav/a", dav(200, "")},
                                                      {"DELETE /dav/b", dav(204, "")}})}}));
  std::string home = peers::make_temp_dir("zorv-home");
  setenv("HOME", home.c_str(), 1);
  std::ofstream(home + "/zero").close();
  ServiceClientOptions o;
  o.address = {peer.address()};
  o.verify = {"accept_all"};
  auto c = ServiceClient::create(o);
  std::vector<std::pair<int64_t, int64_t>> progress;
  c->upload(home + "/zero", "/dav/zero",
            [&](int64_t d, int64_t t) { progress.emplace_back(d, t); });
  Value calls = peer.calls();
  const Value& put = calls.as_list().back();
  EXPECT_EQ(put.get("method")->as_string(), "PUT");
  EXPECT_EQ(put.get("headers")->get("Content-Length")->as_string(), "0");
  EXPECT_EQ(put.get("headers")->get("Content-Type")->as_string(), "binary/octet-stream");
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front(), std::make_pair(int64_t{0}, int64_t{0}));
  c->webdav_delete("/dav/a");  // 200 instead of 204 is still success
  c->webdav_delete("/dav/b");
  try {
    c->webdav_delete("/dav/c");
    FAIL();
  } catch (const ZorvServiceError& e) {
    EXPECT_STREQ(e.class_name(), "ZorvServiceError");
    EXPECT_EQ(e.status_code, 404);
  }
  EXPECT_THROW(c->upload(home + "/missing", "/dav/x"), OSError);
  fs::remove_all(home);
}

TEST(WebdavDownloadTest, CaFileNameFollowsTheServerVersion) {
  peers::Standin peer("server");
  std::ifstream ca_in(peers::pki() + "/ca.pem");
  std::string ca_pem((std::istreambuf_iterator<char>(ca_in)), {});
  const std::pair<const char*, const char*> cases[] = {
      {"zorvconfd 4.3.18.15", "/ssl/ca-certs.pem"},
      {"zorvconfd 4.3.18.14", "/ssl/zorv-ca-cert.pem"}};
  for (const auto& [server, path] : cases) {
    SCOPED_TRACE(server);
    std::string home = peers::make_temp_dir("zorv-home");
    setenv("HOME", home.c_str(), 1);
    reset_address_caches();
    peer.scenario(Value::map({{"server", server}, {"ca_pem", ca_pem}}));
    peer.reset_calls();
    ServiceClientOptions o;
    o.address = {peer.address()};
    o.verify = {"qel_zorv_ca"};
    auto c = ServiceClient::create(o);
    c->connect();
    auto calls = peer.calls().as_list();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].get("path")->as_string(), path);
    auto certs = c->read_ca_cert_file();
    ASSERT_EQ(certs.size(), 2u);  // the service's CA and the built-in one
    EXPECT_TRUE(certs[1] == c->builtin_ca());
    fs::remove_all(home);
  }
}

}  // namespace
}  // namespace zorv::service
