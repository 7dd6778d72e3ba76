#include "foundation/coding/compression.h"

#include <gtest/gtest.h>

#include "foundation/errors.h"
#include "foundation/test_support/python_oracle.h"

namespace zorv::coding {
namespace {

std::string some_data(size_t n) {
  std::string s;
  s.reserve(n);
  uint32_t x = 12345;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245 + 12345;
    s.push_back(static_cast<char>((i % 7 == 0) ? (x >> 16) & 0xff : 'a' + i % 13));
  }
  return s;
}

TEST(CompressionTest, RoundTripsEveryName) {
  for (const char* name : {"lz4", "deflate", "gz", "gzip"}) {
    for (size_t size : {size_t{0}, size_t{1}, size_t{70000}, size_t{3000000}}) {
      SCOPED_TRACE(std::string(name) + " " + std::to_string(size));
      std::string data = some_data(size);
      EXPECT_EQ(decompress_data(compress_data(data, name), name), data);
    }
  }
  // Far beyond the pre-sized buffer: the output grows.
  std::string zeros(20 << 20, '\0');
  for (const char* name : {"lz4", "gzip"})
    EXPECT_EQ(decompress_data(compress_data(zeros, name), name), zeros);
  std::string data = some_data(500000);
  for (int level : {0, 3, 9, 12})
    for (bool linked : {true, false})
      EXPECT_EQ(decompress_data(compress_data(data, "lz4", level, linked), "lz4"), data);
}

// A few KiB that unpack to 20 MiB: the caller's bound ends the output, and
// data of exactly the bound still passes.
TEST(CompressionTest, OutputStopsAtTheCallersBound) {
  const std::string zeros(20 << 20, '\0');
  const std::pair<const char*, const char*> names[] = {
      {"lz4", "LZ4"}, {"gzip", "gzip"}, {"gz", "gzip"}, {"deflate", "deflate"}};
  for (const auto& [name, shown] : names) {
    SCOPED_TRACE(name);
    const std::string packed = compress_data(zeros, name);
    EXPECT_EQ(decompress_data(packed, name, zeros.size()), zeros);
    try {
      decompress_data(packed, name, 1 << 20);
      ADD_FAILURE() << "no error";
    } catch (const ValueError& e) {
      EXPECT_EQ(e.message(), std::string(shown) + " decompression failed: more than 1048576 bytes");
    }
  }
}

TEST(CompressionTest, RejectsUnknownNamesAndCorruptData) {
  try {
    compress_data("x", "zstd");
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "Unhandled compression 'zstd'");
  }
  EXPECT_THROW(decompress_data("x", "bz2"), ValueError);
  std::string lz4 = compress_data(some_data(1000), "lz4");
  std::string gz = compress_data(some_data(1000), "gzip");
  struct Case {
    std::string data, name, want;
  };
  const Case cases[] = {
      {"", "lz4", "LZ4 decompression failed"},
      {lz4.substr(0, lz4.size() - 5), "lz4", "LZ4 decompression failed"},
      {"garbage!", "lz4", "LZ4 decompression failed"},
      {gz.substr(0, gz.size() - 5), "gzip", "gzip decompression failed: truncated data"},
      {"garbage!", "deflate", "deflate decompression failed: incorrect header check"},
      {"", "gz", "gzip decompression failed: truncated data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + std::to_string(c.data.size()));
    try {
      decompress_data(c.data, c.name);
      ADD_FAILURE() << "no error";
    } catch (const ValueError& e) {
      EXPECT_EQ(std::string(e.what()).substr(0, c.want.size()), c.want);
    }
  }
}

TEST(CompressionOracleTest, PythonAndToolsReadOursAndWeReadTheirs) {
  std::string data = some_data(200000);
  std::string out = test_support::run_python(
      std::string(test_support::kPythonParts) + R"PY(
import gzip, lz4.frame, subprocess, zlib
linked, independent, gz, deflated = parts(open(sys.argv[1], "rb").read())
tool = lambda argv, data: subprocess.run(argv, input=data, capture_output=True, check=True).stdout
got = [lz4.frame.decompress(linked), lz4.frame.decompress(independent),
       tool(["lz4", "-dc"], linked), tool(["gzip", "-dc"], gz), zlib.decompress(deflated)]
data = got[0]
sys.stdout.buffer.write(join(got + [lz4.frame.compress(data), gzip.compress(data),
                                    zlib.compress(data), tool(["lz4", "-c"], data)]))
)PY",
      test_support::join_parts({compress_data(data, "lz4", 0, true),
                                compress_data(data, "lz4", 9, false), compress_data(data, "gzip"),
                                compress_data(data, "deflate")}));
  auto parts = test_support::split_parts(out);
  ASSERT_EQ(parts.size(), 9u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(parts[i], data) << "their reading " << i;
  EXPECT_EQ(decompress_data(parts[5], "lz4"), data);
  EXPECT_EQ(decompress_data(parts[6], "gz"), data);
  EXPECT_EQ(decompress_data(parts[7], "deflate"), data);
  EXPECT_EQ(decompress_data(parts[8], "lz4"), data);
}

}  // namespace
}  // namespace zorv::coding
