// Test helper: runs a Python snippet with Debian's /usr/bin/python3 as an
// independent implementation. The input bytes reach the snippet as the file
// named by sys.argv[1]; whatever it writes to sys.stdout.buffer comes back.
// Header-only; for tests.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace zorv::test_support {

inline std::string run_python(const std::string& script, const std::string& input = {}) {
  char dir[] = "/tmp/zorv-oracle-XXXXXX";
  if (!mkdtemp(dir)) throw std::runtime_error("mkdtemp failed");
  std::string base = dir;
  std::ofstream(base + "/script.py", std::ios::binary) << script;
  std::ofstream(base + "/input", std::ios::binary) << input;
  std::string command = "/usr/bin/python3 " + base + "/script.py " + base + "/input";
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  char buf[65536];
  size_t n;
  while (pipe && (n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  int status = pipe ? pclose(pipe) : -1;
  std::string cleanup = "rm -rf " + base;
  if (system(cleanup.c_str()) != 0) {
  }
  if (status != 0) throw std::runtime_error("python oracle failed: " + out);
  return out;
}

// Several byte strings in one: "<len>,<len>,...\n" and the bytes one after
// another. The Python side reads and writes the same form with
// `parts(data)` / `join(parts)` from kPythonParts.
inline std::string join_parts(const std::vector<std::string>& parts) {
  std::string head, body;
  for (const auto& p : parts) {
    head += (head.empty() ? "" : ",") + std::to_string(p.size());
    body += p;
  }
  return head + "\n" + body;
}

inline std::vector<std::string> split_parts(const std::string& joined) {
  std::vector<std::string> out;
  size_t nl = joined.find('\n');
  size_t pos = nl + 1, start = 0;
  std::string head = joined.substr(0, nl);
  while (start <= head.size() && !head.empty()) {
    size_t comma = head.find(',', start);
    size_t n = std::stoul(head.substr(start, comma - start));
    out.push_back(joined.substr(pos, n));
    pos += n;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

inline constexpr const char* kPythonParts = R"PY(
import sys
def parts(raw):
    head, body = raw.split(b"\n", 1)
    out, pos = [], 0
    for n in (int(x) for x in head.split(b",") if x):
        out.append(body[pos:pos + n]); pos += n
    return out
def join(items):
    return b",".join(str(len(i)).encode() for i in items) + b"\n" + b"".join(items)
)PY";

}  // namespace zorv::test_support
