// The HTTP side of the delta transfer against the stand-in service playing a
// depot that misbehaves: it ignores Range, claims ranges no file has, or
// trickles its answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "depot/http_repository.h"
#include "depot/patchers.h"
#include "foundation/errors.h"
#include "foundation/test_support/temp_tree.h"
#include "service/test_peers.h"

namespace zorv::depot {
namespace {

using service::peers::pki;
using service::peers::Standin;
using test_support::TempTree;

// `count` remote instructions of `size` bytes, `gap` apart, in reverse order.
std::vector<PatchInstruction> remote(int count, std::int64_t size = 100, std::int64_t gap = 1000) {
  std::vector<PatchInstruction> list;
  for (int i = count - 1; i >= 0; --i) list.push_back({SOURCE_REMOTE, i * gap, i * gap, size});
  return list;
}

std::string expected_target(const std::string& data, const std::vector<PatchInstruction>& list) {
  std::string out;
  for (const auto& in : list) {
    if (out.size() < static_cast<std::size_t>(in.target_offset + in.size))
      out.resize(static_cast<std::size_t>(in.target_offset + in.size), '\0');
    out.replace(
        static_cast<std::size_t>(in.target_offset), static_cast<std::size_t>(in.size),
        data.substr(static_cast<std::size_t>(in.source_offset), static_cast<std::size_t>(in.size)));
  }
  return out;
}

std::string text_data(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 13) % 26);
  return s;
}

class LastProgress : public ProgressListener {
 public:
  void progress_changed(Patcher&, std::int64_t position, std::int64_t total,
                        std::int64_t) override {
    this->position = position, this->total = total;
    if (position > total) beyond = true;
  }
  std::int64_t position = 0, total = 0;
  bool beyond = false;
};

class HTTPPatcherTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { peer_ = new Standin("server"); }
  static void TearDownTestSuite() {
    delete peer_;
    peer_ = nullptr;
  }
  static void answer(const std::string& path, Value response) {
    peer_->scenario(Value::map({{"responses", Value::map({{"GET " + path, response}})}}));
  }
  HTTPPatcher patcher(std::vector<PatchInstruction> list, const std::string& path,
                      double read_timeout = 28800) {
    return HTTPPatcher(std::move(list), PatchTarget::open(tree.path("t")), peer_->url(path), {}, 30,
                       read_timeout, pki() + "/ca.pem");
  }
  TempTree tree;
  static Standin* peer_;
};
Standin* HTTPPatcherTest::peer_ = nullptr;

// A server that ignores Range answers 200 with the whole file: one answer
// serves every range, asked for in that request or not, and only the wanted
// bytes count as progress.
TEST_F(HTTPPatcherTest, TakesEveryRangeFromAWholeFileAnswer) {
  const std::string data = text_data(40000);
  struct Case {
    const char* name;
    Value response;
  };
  const Case cases[] = {
      {"with a length", Value::map({{"status", 200}, {"body", data}})},
      {"with a Content-Range that means nothing",
       Value::map({{"status", 200},
                   {"body", data},
                   {"headers", Value::map({{"Content-Range", "bytes 0-99/40000"}})}})},
      {"chunked", Value::map({{"raw", Value::map({{"length", Value()}, {"body", data}})}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answer("/f", c.response);
    auto list = remote(31);
    HTTPPatcher p = patcher(list, "/f");
    auto progress = std::make_shared<LastProgress>();
    p.register_progress_listener(progress);
    p.run();
    EXPECT_EQ(p.request_count(), 1);
    EXPECT_EQ(tree.read("t"), expected_target(data, list));
    EXPECT_EQ(progress->position, 3100);
    EXPECT_EQ(progress->total, 3100);
    EXPECT_FALSE(progress->beyond);
  }
}

TEST_F(HTTPPatcherTest, WholeFileShorterThanTheRangesFails) {
  answer("/f", Value::map({{"status", 200}, {"body", text_data(30050)}}));
  HTTPPatcher p = patcher(remote(31), "/f");
  try {
    p.run();
    FAIL() << "no error";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(e.message(), "Failed to read data: the whole file from " + peer_->url("/f") +
                               " ends at byte 30050, before the ranges");
  }
  EXPECT_EQ(p.request_count(), 1);
}

// Content-Range values that no file of the request can have.
TEST_F(HTTPPatcherTest, RefusesRangesBeyondTheFileOrTheRequest) {
  const std::pair<const char*, std::string> cases[] = {
      {"bytes 10-9223372036854775807/50",
       "Failed to parse Content-Range: range 10-9223372036854775807/50 ends beyond the file's "
       "length"},
      {"bytes 0-9223372036854775807/*",
       "Failed to parse Content-Range: range 0-9223372036854775807/* ends beyond the file's "
       "length"},
      {"bytes 0-4999/5000",
       "Failed to parse Content-Range: Content-Range bytes 0-4999/5000 ends beyond the requested "
       "ranges [<PatchInstruction source=-1 source_offset=1000 target_offset=1000 size=100>, "
       "<PatchInstruction source=-1 source_offset=0 target_offset=0 size=100>]"},
  };
  for (const auto& [range, text] : cases) {
    SCOPED_TRACE(range);
    answer("/r", Value::map({{"status", 206},
                             {"body", std::string(100, 'x')},
                             {"headers", Value::map({{"Content-Range", range}})}}));
    HTTPPatcher p = patcher(remote(2), "/r");
    try {
      p.run();
      FAIL() << "no error";
    } catch (const RuntimeError& e) {
      EXPECT_EQ(e.message(), text);
    }
  }
}

// A byte now and then never trips the read time-out; the minimum rate of
// file transfers ends the patcher and the repository download alike.
TEST_F(HTTPPatcherTest, TricklingServerFailsTheTransfer) {
  answer("/slow", Value::map({{"raw", Value::map({{"length", "100000"},
                                                  {"body", std::string(100, 'z')},
                                                  {"pause", 0.2}})}}));
  const std::string too_slow =
      "Operation too slow. Less than 1024 bytes/sec transferred the last 2 seconds";
  // The bytes wanted lie far beyond what the trickle sends.
  HTTPPatcher p = patcher({{SOURCE_REMOTE, 90000, 0, 10}}, "/slow", 2);
  try {
    p.run();
    FAIL() << "no error";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(e.message(), "Failed to fetch ranges from " + peer_->url("/slow") + ": " + too_slow);
  }
  HTTPRepository repository(
      Value(peer_->address()),
      RepositoryOptions(Value::map({{"timeout", 2}, {"verifyServerCert", false}})));
  try {
    repository.download("slow", tree.path("out"));
    FAIL() << "no error";
  } catch (const RepositoryError& e) {
    EXPECT_EQ(e.message(), "Failed to download '/slow' to '" + tree.path("out") + "': " + too_slow);
  }
}

}  // namespace
}  // namespace zorv::depot
