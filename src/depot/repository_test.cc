#include "depot/repository.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "depot/file_repository.h"
#include "depot/http_repository.h"
#include "foundation/errors.h"
#include "foundation/test_support/temp_tree.h"

namespace zorv::depot {
namespace {

namespace fs = std::filesystem;
using test_support::TempTree;

std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Records what a copy reports.
class RecordingProgress : public system::ProgressReporter {
 public:
  void reset() override { events.push_back("reset"); }
  void setEnd(int64_t end) override { events.push_back("end " + std::to_string(end)); }
  void setMessage(const std::string& m) override {
    messages.push_back(m);
    events.push_back("message " + m);
  }
  void addToState(int64_t amount) override { state += amount; }
  void setState(int64_t s) override { state = s; }
  std::vector<std::string> events, messages;
  int64_t state = 0;
};

class RecordingHook : public RepositoryHook {
 public:
  void pre_Repository_copy(CopyArgs& args) override {
    calls.push_back("pre " + args.source.str() + " " + args.destination.str());
    if (replacement) {
      args.overall = replacement;
      args.current = replacement;
    }
  }
  void post_Repository_copy(const CopyArgs& args) override {
    calls.push_back("post " + args.source.str() + " " + args.destination.str());
    post_overall = args.overall;
  }
  void error_Repository_copy(const CopyArgs& args, std::exception_ptr error) override {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      calls.push_back(std::string("error ") + e.what());
    }
  }
  std::vector<std::string> calls;
  ProgressPtr replacement, post_overall;
};

struct Depot {
  TempTree tree;
  std::unique_ptr<Repository> repo;
  Depot() {
    tree.write("depot/product/setup.py", "print('x')\n");
    tree.write("depot/product/drivers/a.inf", std::string(2500, 'a'));
    tree.write("depot/product/drivers/sub/b.sys", std::string(1024, 'b'));
    tree.write("depot/product/empty", "");
    repo = getRepository(Value("file://" + tree.path("depot")));
  }
};

TEST(GetRepositoryTest, ChoosesTheKindByPrefix) {
  TempTree tree;
  EXPECT_STREQ(getRepository(Value("FILE://" + tree.root()))->class_name(), "FileRepository");
  EXPECT_STREQ(getRepository(Value("HTTPS://depot.example/x"))->class_name(), "HTTPRepository");
  EXPECT_STREQ(getRepository(Value("webdavs://depot.example/x"))->class_name(), "WebDAVRepository");
  EXPECT_EQ(getRepository(Value("file://" + tree.root()))->str(),
            "<FileRepository(file://" + tree.root() + ")>");
  try {
    (void)getRepository(Value("ftp://depot.example/x"));
    FAIL();
  } catch (const RepositoryError& e) {
    EXPECT_STREQ(e.what(),
                 "Repository error: Repository url 'ftp://depot.example/x' not supported");
  }
  for (const char* bad : {"file://", "file:// x"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(FileRepository(Value(bad), {}), RepositoryError);
  }
}

TEST(RepositoryTest, SizeTexts) {
  EXPECT_EQ(size_text(2500000), "2.50 MByte");
  EXPECT_EQ(size_text(1000000), "1000.00 kByte");
  EXPECT_EQ(size_text(1024), "1.02 kByte");
  EXPECT_EQ(size_text(999), "999 Byte");
}

TEST(RepositoryTest, OptionsIgnoreCaseAndUnderscores) {
  TempTree tree;
  FileRepository r(
      Value("file://" + tree.root()),
      RepositoryOptions(Value::map({{"max_bandwidth", 5000}, {"DYNAMICBANDWIDTH", false}})));
  EXPECT_EQ(r.maxBandwidth(), 5000);
  EXPECT_EQ(r.speed_limiter().max_bandwidth(), 5000);
  r.setDynamicBandwidth(true);
  EXPECT_TRUE(r.speed_limiter().dynamic());
  EXPECT_EQ(r.speed_limiter().max_bandwidth(), 5000);
}

TEST(FileRepositoryTest, FileInfoAndContent) {
  Depot d;
  FileEntry info = d.repo->fileInfo("/product/drivers/a.inf");
  EXPECT_EQ(info, (FileEntry{"a.inf", 2500, "product/drivers/a.inf", "file"}));
  EXPECT_EQ(d.repo->fileInfo("product/drivers/").type, "dir");
  EXPECT_TRUE(d.repo->isdir("product"));
  EXPECT_TRUE(d.repo->isfile("product/empty"));
  EXPECT_FALSE(d.repo->exists("product/missing"));
  try {
    (void)d.repo->fileInfo("product/missing");
    FAIL();
  } catch (const RepositoryError& e) {
    EXPECT_EQ(std::string(e.what()), "Repository error: Failed to get file info for '" +
                                         d.tree.path("depot/product/missing") +
                                         "': File not found");
  }
  auto sub = d.repo->content("product/drivers", true);
  std::vector<std::string> paths;
  for (const auto& e : sub) paths.push_back(e.type + " " + e.path);
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"dir /sub", "file /a.inf", "file /sub/b.sys"}));
  auto top = d.repo->content("", false);
  ASSERT_EQ(top.size(), 1u);
  EXPECT_EQ(top[0], (FileEntry{"product", 0, "product", "dir"}));
  EXPECT_EQ(d.repo->getCountAndSize("product"), std::make_pair(int64_t{4}, int64_t{3535}));
  EXPECT_THROW(d.repo->content("product/empty"), OSError);
}

TEST(FileRepositoryTest, LinksToFilesAreLeftOutAndLinksToDirectoriesFollowed) {
  Depot d;
  fs::create_symlink("setup.py", d.tree.path("depot/product/link.py"));
  fs::create_symlink("drivers", d.tree.path("depot/product/linkdir"));
  fs::create_symlink("..", d.tree.path("depot/product/drivers/up"));
  fs::create_symlink("nowhere", d.tree.path("depot/product/dangling"));
  std::vector<std::string> paths;
  for (const auto& e : d.repo->content("product", true)) paths.push_back(e.path);
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths,
            (std::vector<std::string>{"/drivers", "/drivers/a.inf", "/drivers/sub",
                                      "/drivers/sub/b.sys", "/empty", "/linkdir", "/linkdir/a.inf",
                                      "/linkdir/sub", "/linkdir/sub/b.sys", "/setup.py"}));
}

TEST(FileRepositoryTest, DownloadsByteRanges) {
  TempTree tree;
  std::string data;
  for (int i = 0; i < 1000; ++i) data += static_cast<char>(i * 7);
  tree.write("d/f", data);
  FileRepository repo(Value("file://" + tree.path("d")), {});
  struct Case {
    int64_t start, end;
    std::string want;
  };
  const Case cases[] = {{100, -1, data.substr(100)},
                        {-1, 99, data.substr(0, 100)},
                        {100, 199, data.substr(100, 100)},
                        {900, 1999, data.substr(900)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start);
    repo.download("f", tree.path("out"), nullptr, c.start, c.end);
    EXPECT_EQ(read(tree.path("out")), c.want);
  }
  EXPECT_THROW(repo.download("missing", tree.path("out")), RepositoryError);
}

TEST(FileRepositoryTest, UploadDeleteAndMakeDirectory) {
  TempTree tree;
  tree.write("src", "payload");
  fs::create_directory(tree.path("d"));
  FileRepository repo(Value("file://" + tree.path("d")), {});
  repo.makeDirectory("new");
  repo.makeDirectory("new/");
  repo.upload(tree.path("src"), "new/file");
  EXPECT_EQ(read(tree.path("d/new/file")), "payload");
  EXPECT_THROW(repo.upload(tree.path("src"), "missing/file"), RepositoryError);
  EXPECT_THROW(repo.makeDirectory("a/b"), OSError);
  repo.delete_("new/file");
  EXPECT_FALSE(fs::exists(tree.path("d/new/file")));
  EXPECT_THROW(repo.delete_("new/file"), OSError);
}

TEST(RepositoryCopyTest, CopiesByTheDestinationRules) {
  Depot d;
  // The content of a directory into a directory that does not exist yet.
  d.repo->copy(Value("product/drivers/*"), Value(d.tree.path("out/new")));
  EXPECT_EQ(read(d.tree.path("out/new/sub/b.sys")), std::string(1024, 'b'));
  EXPECT_EQ(read(d.tree.path("out/new/a.inf")), std::string(2500, 'a'));
  // The directory itself into an existing directory: a subdirectory.
  d.repo->copy(Value("product/drivers"), Value(d.tree.path("out/new")));
  EXPECT_TRUE(fs::is_regular_file(d.tree.path("out/new/drivers/sub/b.sys")));
  // One file to a destination whose parents are missing.
  d.repo->copy(Value("product/setup.py"), Value(d.tree.path("out/x/y/setup.py")));
  EXPECT_EQ(read(d.tree.path("out/x/y/setup.py")), "print('x')\n");
  // One file into an existing directory.
  d.repo->copy(Value("product/empty"), Value(d.tree.path("out/x")));
  EXPECT_TRUE(fs::is_regular_file(d.tree.path("out/x/empty")));
  try {
    d.repo->copy(Value("product/nothing/*.*"), Value(d.tree.path("out/z")));
    FAIL();
  } catch (const OSError& e) {
    EXPECT_STREQ(e.what(), "Source directory 'product/nothing' not found");
  }
}

TEST(RepositoryCopyTest, DirectoryOntoAFileFailsThroughTheErrorHooks) {
  Depot d;
  d.tree.write("out/file", "keep");
  auto hook = std::make_shared<RecordingHook>();
  d.repo->addHook(hook);
  d.repo->addHook(hook);
  EXPECT_EQ(d.repo->hooks().size(), 1u);
  EXPECT_THROW(d.repo->copy(Value("product/"), Value(d.tree.path("out/file"))), OSError);
  ASSERT_EQ(hook->calls.size(), 2u);
  EXPECT_EQ(hook->calls[1],
            "error Cannot copy directory 'product/' into file '" + d.tree.path("out/file") + "'");
  EXPECT_EQ(read(d.tree.path("out/file")), "keep");
  d.repo->removeHook(*hook);
  EXPECT_TRUE(d.repo->hooks().empty());
}

TEST(RepositoryCopyTest, PreHookReplacesTheProgressAndMessagesCountFiles) {
  TempTree tree;
  for (int i = 1; i <= 12; ++i) tree.write("d/many/f" + std::to_string(i), "x");
  FileRepository repo(Value("file://" + tree.path("d")), {});
  auto hook = std::make_shared<RecordingHook>();
  auto progress = std::make_shared<RecordingProgress>();
  hook->replacement = progress;
  repo.addHook(hook);
  repo.copy(Value("many"), Value(tree.path("out")));
  ASSERT_EQ(progress->messages.size(), 12u);
  EXPECT_EQ(progress->messages.front().substr(0, 8), "[ 1/12] ");
  EXPECT_EQ(progress->messages.back().substr(0, 8), "[12/12] ");
  EXPECT_EQ(progress->events[0], "reset");
  EXPECT_EQ(progress->events[1], "end 12");
  EXPECT_EQ(hook->post_overall, progress);
  EXPECT_EQ(hook->calls.back(), "post many " + tree.path("out"));
}

TEST(RepositoryCopyTest, RefusesListingPathsThatLeaveTheDestination) {
  // A kind whose listing comes from outside (a server).
  class Hostile : public Repository {
   public:
    Hostile() : Repository(Value("hostile://x"), {}) {}
    std::vector<FileEntry> content(const std::string&, bool) override {
      return {FileEntry{"x", 1, "../../escape/x", "file"}};
    }
    FileEntry fileInfo(const std::string&) override { return FileEntry{"d", 0, "d", "dir"}; }
    void download(const std::string&, const std::string& dst, const ProgressPtr&, int64_t,
                  int64_t) override {
      std::ofstream(dst) << "x";
    }
  };
  TempTree tree;
  Hostile repo;
  try {
    repo.copy(Value("d"), Value(tree.path("out/in")));
    FAIL();
  } catch (const RepositoryError& e) {
    EXPECT_STREQ(e.what(), "Repository error: Refusing unsafe path '../../escape/x' from listing");
  }
  EXPECT_FALSE(fs::exists(tree.path("escape")));
}

TEST(RepositoryTest, TransferLoopStopsAtTheEndOfAShortSource) {
  class Text : public TransferSource {
   public:
    explicit Text(std::string s) : s_(std::move(s)) {}
    size_t read(char* buffer, size_t size) override {
      size_t n = std::min(size, s_.size() - pos_);
      std::memcpy(buffer, s_.data() + pos_, n);
      pos_ += n;
      return n;
    }

   private:
    std::string s_;
    size_t pos_ = 0;
  };
  class Collect : public TransferSink {
   public:
    void write(std::string_view b) override { out.append(b); }
    std::string out;
  };
  TempTree tree;
  FileRepository repo(Value("file://" + tree.root()), {});
  Text short_source(std::string(70000, 's'));
  Collect sink;
  auto progress = std::make_shared<RecordingProgress>();
  EXPECT_EQ(repo._transferDown(short_source, sink, 100000, progress), 70000);
  EXPECT_EQ(progress->state, 70000);
  EXPECT_EQ(repo.transferDirection(), "in");
  Text long_source(std::string(70000, 'l'));
  Collect cut;
  EXPECT_EQ(repo._transferUp(long_source, cut, 40000), 40000);
  EXPECT_EQ(cut.out.size(), 40000u);
  Text any(std::string(10, 'z'));
  EXPECT_EQ(repo._transfer("in", any, cut, 0), 0);
}

TEST(DavXmlTest, ReadsEntriesAndRefusesBadDocuments) {
  const std::string xml = R"(<?xml version="1.0" encoding="utf-8"?>
<D:multistatus xmlns:D="DAV:">
 <D:response><D:href>/dav/dir/</D:href><D:propstat><D:prop>
  <D:resourcetype><D:collection/></D:resourcetype></D:prop></D:propstat></D:response>
 <D:response><D:href>https://srv.example:8443/dav/dir/a%20b%25.txt</D:href><D:propstat><D:prop>
  <D:getcontentlength>12</D:getcontentlength><D:resourcetype/></D:prop></D:propstat></D:response>
 <D:response><D:href>/dav/dir/none</D:href><D:propstat><D:prop>
  <D:getcontentlength>None</D:getcontentlength></D:prop></D:propstat></D:response>
 <D:response><D:href>/dav/dir/d2</D:href><D:propstat><D:prop>
  <D:getcontenttype>httpd/unix-directory</D:getcontenttype></D:prop></D:propstat></D:response>
 <D:response><D:href>/dav/dir/nopropstat</D:href></D:response>
</D:multistatus>)";
  auto entries = getFileInfosFromDavXML(xml);
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0], (FileEntry{"dir", 0, "/dav/dir/", "dir"}));
  EXPECT_EQ(entries[1], (FileEntry{"a b%.txt", 12, "/dav/dir/a b%.txt", "file"}));
  EXPECT_EQ(entries[2], (FileEntry{"none", 0, "/dav/dir/none", "file"}));
  EXPECT_EQ(entries[3].type, "dir");
  struct Bad {
    std::string xml, error;
  };
  const Bad bad[] = {
      {"<D:multistatus xmlns:D=\"DAV:\"><D:other/></D:multistatus>",
       "Repository error: No valid davxml given"},
      {"<!DOCTYPE m [<!ENTITY x \"xx\">]><D:multistatus xmlns:D=\"DAV:\"/>",
       "Document type declarations are not allowed in WebDAV answers"},
      {"<!DOCTYPE m SYSTEM \"file:///etc/passwd\"><m/>",
       "Document type declarations are not allowed in WebDAV answers"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.xml);
    try {
      (void)getFileInfosFromDavXML(b.xml);
      FAIL();
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()), b.error);
    }
  }
}

TEST(HTTPRepositoryTest, BaseUrlAndAddressFamily) {
  HTTPRepository a(Value("webdavs://depot.example/repository"), {});
  EXPECT_EQ(a.base_url(), "https://depot.example:443/repository");
  EXPECT_EQ(a.application(), "zorv-http-repository/4.3.9.6");
  HTTPRepository b(Value("http://[::1]/x"), {});
  EXPECT_EQ(b.base_url(), "http://[::1]:80/x");
  EXPECT_EQ(b.ip_version(), "6");
  EXPECT_EQ(b.hostname(), "::1");
  HTTPRepository c(
      Value("http://u:p@127.0.0.1:8080/"),
      RepositoryOptions(Value::map(
          {{"connect_timeout", 3}, {"TimeOut", 7}, {"ipversion", "5"}, {"sessionLifetime", 0}})));
  EXPECT_EQ(c.base_url(), "http://127.0.0.1:8080");
  EXPECT_EQ(c.username(), "u");
  EXPECT_EQ(c.ip_version(), "4");
  EXPECT_EQ(c.timeouts().connect_timeout, 3);
  EXPECT_EQ(c.timeouts().read_timeout, 7);
  EXPECT_EQ(c.session_lifetime(), 150);
  EXPECT_EQ(c._preProcessPath("/a b/ü%/"), "/a%20b/%C3%BC%25");
  WebDAVRepository w(Value("webdav://srv/dav"), {});
  EXPECT_EQ(w.application(), "zorv-webdav-repository/4.3.9.6");
  EXPECT_THROW(WebDAVRepository(Value("http://srv/dav"), {}), RepositoryError);
  try {
    HTTPRepository(Value("http:///x"), {});
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "Invalid url 'http:///x', hostname missing");
  }
}

}  // namespace
}  // namespace zorv::depot
