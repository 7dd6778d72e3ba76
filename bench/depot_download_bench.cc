// One download through a depot repository with a progress subject observed,
// for the comparison with curl in depot_download_compare.py (which starts
// nginx, alternates the two and measures time and CPU seconds).
// Usage: depot_download_bench http|webdav <url> <source> <destination> <ca-file>
// The user name and the password are read from standard input, one a line.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "depot/http_repository.h"
#include "foundation/subjects/subjects.h"
#include "system/file_tree.h"

namespace {

// Sees every state change, as a progress bar would.
class CountingObserver : public zorv::ProgressObserver {
 public:
  void progressChanged(zorv::Reporter&, int64_t s, double, double, int64_t, int64_t) override {
    state = s;
    ++calls;
  }
  int64_t state = 0, calls = 0;
};

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s http|webdav <url> <source> <destination> <ca-file>\n", argv[0]);
    return 2;
  }
  std::string user, password;
  std::getline(std::cin, user);
  std::getline(std::cin, password);
  std::string kind = argv[1];
  zorv::depot::RepositoryOptions options(zorv::Value::map(
      {{"username", user}, {"password", password}, {"cacertfile", std::string(argv[5])}}));
  std::unique_ptr<zorv::depot::Repository> repo;
  if (kind == "webdav")
    repo =
        std::make_unique<zorv::depot::WebDAVRepository>(zorv::Value(std::string(argv[2])), options);
  else
    repo =
        std::make_unique<zorv::depot::HTTPRepository>(zorv::Value(std::string(argv[2])), options);
  auto subject = std::make_shared<zorv::ProgressSubject>("download");
  auto observer = std::make_shared<CountingObserver>();
  subject->attachObserver(observer);
  auto progress = std::make_shared<zorv::system::SubjectProgress>(subject);
  double cpu = cpu_seconds();
  auto start = std::chrono::steady_clock::now();
  repo->download(argv[3], argv[4], progress);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.6f %.6f %lld %lld\n", seconds, cpu_seconds() - cpu,
              static_cast<long long>(observer->state), static_cast<long long>(observer->calls));
  return 0;
}
