// Copying a tree of 20,000 files and 2 GB with a progress report observed,
// against `cp -a` of the same tree in the same run. Each copy is timed
// including a sync of the file system, over five alternating rounds (best
// and median reported: the machine is shared).
// Usage: copy_tree_bench [work-dir]   (needs about 6 GB free there)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "foundation/subjects/subjects.h"
#include "foundation/value.h"
#include "system/file_tree.h"
#include "system/process/execute.h"

namespace fs = std::filesystem;

namespace {

// Observes the subject the way the text UI does: every message and state.
class CountingObserver : public zorv::ProgressObserver {
 public:
  void messageChanged(zorv::Reporter&, const std::string&) override { ++messages; }
  void progressChanged(zorv::Reporter&, int64_t s, double, double, int64_t, int64_t) override {
    state = s;
  }
  int64_t messages = 0, state = 0;
};

void make_tree(const fs::path& root) {
  // 19,980 files of 48 KiB-ish spread over 200 directories, 20 large files:
  // 20,000 files, about 2 GB.
  std::string small(49152, 's');
  std::string large(1 << 20, 'L');
  for (int d = 0; d < 200; ++d) {
    fs::path dir = root / ("dir" + std::to_string(d)) / "sub";
    fs::create_directories(dir);
    for (int f = 0; f < 100 && d * 100 + f < 19980; ++f) {
      int fd =
          ::open((dir / ("f" + std::to_string(f))).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      (void)!::write(fd, small.data(), small.size() - static_cast<size_t>(f));
      ::close(fd);
    }
  }
  for (int i = 0; i < 20; ++i) {
    int fd =
        ::open((root / ("large" + std::to_string(i))).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    for (int mb = 0; mb < 55; ++mb) (void)!::write(fd, large.data(), large.size());
    ::close(fd);
  }
}

double timed(const std::function<void()>& f) {
  ::sync();
  auto start = std::chrono::steady_clock::now();
  f();
  ::sync();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  fs::path work = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "zorv-copy-bench";
  fs::remove_all(work);
  fs::path src = work / "src";
  make_tree(src);
  auto [count, size] = zorv::system::getCountAndSize(zorv::Value(src.string()));
  std::printf("tree: %lld files, %.2f GB\n", static_cast<long long>(count), size / 1e9);
  std::vector<double> cps, ourss;
  for (int round = 0; round < 5; ++round) {
    fs::remove_all(work / "cp");
    double cp = timed([&] {
      (void)zorv::system::execute_argv({"cp", "-a", src.string(), (work / "cp").string()});
    });
    fs::remove_all(work / "cp");
    fs::remove_all(work / "ours");
    auto subject = std::make_shared<zorv::ProgressSubject>("copy");
    auto observer = std::make_shared<CountingObserver>();
    subject->attachObserver(observer);
    auto progress = std::make_shared<zorv::system::SubjectProgress>(subject);
    double ours = timed([&] {
      zorv::system::copy(zorv::Value(src.string()), zorv::Value((work / "ours").string()),
                         progress);
    });
    if (observer->state != size || observer->messages < count) {
      std::fprintf(stderr, "progress mismatch\n");
      return 1;
    }
    fs::remove_all(work / "ours");
    std::printf("round %d: cp -a %.2f s, copy %.2f s\n", round + 1, cp, ours);
    cps.push_back(cp);
    ourss.push_back(ours);
  }
  std::sort(cps.begin(), cps.end());
  std::sort(ourss.begin(), ourss.end());
  std::printf("best: cp -a %.2f s, copy %.2f s, speed ratio copy/cp = %.2f\n", cps[0], ourss[0],
              cps[0] / ourss[0]);
  std::printf("median: cp -a %.2f s, copy %.2f s, speed ratio copy/cp = %.2f\n", cps[2], ourss[2],
              cps[2] / ourss[2]);
  fs::remove_all(work);
  return 0;
}
