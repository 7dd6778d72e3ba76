// Partition image save and restore of a 1 GiB ext4 file system through the
// disk class, against running partclone directly with the same arguments,
// alternating in the same run. Prints the best time of each and the ratio
// (direct time / class time; 1.0 means equal speed).
//
//   imaging_bench [work-directory] [rounds]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "system/disk/harddisk.h"
#include "system/process/execute.h"

using namespace zorv;
using namespace zorv::system;
using SteadyClock = std::chrono::steady_clock;

namespace {

// Each run starts with the previous run's pages written out.
double seconds_of(const std::function<void()>& f) {
  ::sync();
  const auto t0 = SteadyClock::now();
  f();
  return std::chrono::duration<double>(SteadyClock::now() - t0).count();
}

void run(const std::vector<std::string>& argv) {
  ExecuteOptions o;
  o.env["LC_ALL"] = "C";
  execute_argv(argv, o);
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path dir = argc > 1
                                        ? std::filesystem::path(argv[1])
                                        : std::filesystem::temp_directory_path() /
                                              ("zorv-imaging-bench-" + std::to_string(getpid()));
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  std::filesystem::create_directories(dir / "content");
  const std::string fs = (dir / "fs.img").string(), image = (dir / "image.pc").string();
  // 1 GiB file system holding 512 MiB of incompressible data.
  execute_shell("for i in 0 1 2 3 4 5 6 7; do head -c 64M /dev/urandom > '" +
                (dir / "content").string() + "/f$i'; done");
  run({"mkfs.ext4", "-q", "-F", "-d", (dir / "content").string(), fs, "1G"});
  disk_environment().sleep = [](std::chrono::milliseconds) {};
  auto disk = Harddisk::bare(Value(fs));
  disk->partitions.push_back(Value::map({{"number", Value(1)},
                                         {"device", Value(fs)},
                                         {"fs", Value("ext4")},
                                         {"secStart", Value(2048)}}));
  double cls_save = 1e9, direct_save = 1e9, cls_restore = 1e9, direct_restore = 1e9;
  const auto direct_save_run = [&] {
    run({"partclone.ext4", "--rescue", "--clone", "--force", "--source", fs, "--overwrite", image});
  };
  const auto direct_restore_run = [&] {
    run({"partclone.restore", "--source", image, "--overwrite", fs});
  };
  // Alternating which goes first, so that neither always meets the other's
  // dirty pages.
  for (int r = 0; r < rounds; ++r) {
    const bool class_first = r % 2 == 1;
    for (int k = 0; k < 2; ++k) {
      if ((k == 0) == class_first) {
        cls_save = std::min(cls_save, seconds_of([&] { disk->saveImage(Value(1), Value(image)); }));
      } else {
        direct_save = std::min(direct_save, seconds_of(direct_save_run));
      }
    }
    for (int k = 0; k < 2; ++k) {
      if ((k == 0) == class_first) {
        cls_restore =
            std::min(cls_restore, seconds_of([&] { disk->restoreImage(Value(1), Value(image)); }));
      } else {
        direct_restore = std::min(direct_restore, seconds_of(direct_restore_run));
      }
    }
  }
  std::printf("save:    class %.3f s, partclone %.3f s, ratio %.3f\n", cls_save, direct_save,
              direct_save / cls_save);
  std::printf("restore: class %.3f s, partclone %.3f s, ratio %.3f\n", cls_restore, direct_restore,
              direct_restore / cls_restore);
  std::filesystem::remove_all(dir);
  return 0;
}
