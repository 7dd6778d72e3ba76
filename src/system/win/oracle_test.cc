// Checks of the platform-neutral Windows code against independent oracles
// that exist on Linux only: glibc's iconv for code page 850, Python's
// difflib and subprocess modules for the similarity ratio and command lines.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdio>
#include <memory>
#include <random>

#include "system/win/host_facts.h"
#include "system/win/output.h"

namespace zorv::system::win {
namespace {

std::string run_python(const std::string& program) {
  std::string command = "python3 -c '" + program + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::string out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0) out.append(buffer, n);
  return out;
}

TEST(WinOracleTest, Cp850MatchesIconvForEveryByte) {
  iconv_t cd = iconv_open("UTF-8", "CP850");
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
  for (int b = 0; b < 256; ++b) {
    char in = static_cast<char>(b);
    char out[8];
    char* inp = &in;
    char* outp = out;
    size_t inleft = 1, outleft = sizeof out;
    ASSERT_NE(iconv(cd, &inp, &inleft, &outp, &outleft), static_cast<size_t>(-1)) << b;
    EXPECT_EQ(decode_cp850(std::string(1, in)), std::string(out, outp - out)) << b;
  }
  iconv_close(cd);
}

TEST(WinOracleTest, SimilarityRatioMatchesDifflib) {
  // Short names over a small alphabet (many partial matches), plus long ones
  // that switch on difflib's popular-character rule.
  std::mt19937 random(28);
  std::vector<std::pair<std::string, std::string>> pairs;
  const std::string alphabet = "abcde ()-";
  for (int i = 0; i < 300; ++i) {
    std::string a, b;
    size_t la = i < 280 ? random() % 24 : 200 + random() % 100;
    size_t lb = i < 280 ? random() % 24 : 200 + random() % 100;
    for (size_t k = 0; k < la; ++k) a += alphabet[random() % alphabet.size()];
    for (size_t k = 0; k < lb; ++k) b += alphabet[random() % alphabet.size()];
    pairs.emplace_back(a, b);
  }
  std::string program =
      "import difflib,sys\nfor line in sys.stdin.read().split(\"\\n\")[:-1]:\n"
      "  a,b=line.split(\"|\")\n"
      "  print(repr(difflib.SequenceMatcher(None,a,b).ratio()))\n";
  std::string input;
  for (const auto& [a, b] : pairs) input += a + "|" + b + "\n";
  char path[] = "/tmp/zorv-ratio-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, input.data(), input.size()), static_cast<ssize_t>(input.size()));
  close(fd);
  std::string out =
      run_python("import sys; sys.stdin=open(\"" + std::string(path) + "\")\n" + program);
  unlink(path);
  std::vector<std::string> lines = output_lines(out);
  ASSERT_EQ(lines.size(), pairs.size());
  for (size_t i = 0; i < pairs.size(); ++i) {
    SCOPED_TRACE(pairs[i].first + " | " + pairs[i].second);
    EXPECT_EQ(py_float(similarity_ratio(pairs[i].first, pairs[i].second)), lines[i]);
  }
}

}  // namespace
}  // namespace zorv::system::win
