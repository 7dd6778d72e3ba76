// Paths and link targets of a package content file as the synchroniser
// takes them: a depot in /dev/shm holds one product whose content file is
// the input, and the product is synchronised into a local directory. Nothing
// may be made outside the product's directory, and every link made must
// point into it.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "depot/depot_sync.h"
#include "depot/repository.h"
#include "fuzz_support.h"

namespace {

namespace fs = std::filesystem;

// A lexically normal path stays below `root` (or is it).
bool below(const fs::path& path, const fs::path& root) {
  const fs::path normal = path.lexically_normal();
  auto [r, p] = std::mismatch(root.begin(), root.end(), normal.begin(), normal.end());
  return r == root.end();
}

struct Place {
  Place() : base(zorv::fuzz::scratch_dir() + "/sync") {
    fs::create_directories(base / "depot/p/d");
    std::ofstream(base / "depot/p/a") << "a\n";
    std::ofstream(base / "depot/p/d/b") << "b\n";
    fs::create_directories(base / "local");
  }
  fs::path base;
};

}  // namespace

ZORV_FUZZ_TARGET({
  namespace d = zorv::depot;
  static Place place;
  const fs::path product = place.base / "local/p";
  fs::remove_all(product);
  std::ofstream(place.base / "depot/p/p.files", std::ios::binary)
      .write(input.data(), static_cast<std::streamsize>(input.size()));
  try {
    std::shared_ptr<d::Repository> depot =
        d::getRepository(zorv::Value("file://" + (place.base / "depot").string()));
    d::DepotToLocalDirectorySychronizer sync(depot, zorv::Value((place.base / "local").string()),
                                             zorv::Value::list({"p"}));
    sync.synchronize();
  } catch (const zorv::Exception&) {
  }
  // Only the depot and the local directory, which holds only the product.
  for (const auto& entry : fs::directory_iterator(place.base))
    if (entry.path().filename() != "depot" && entry.path().filename() != "local") __builtin_trap();
  for (const auto& entry : fs::directory_iterator(place.base / "local"))
    if (entry.path() != product) __builtin_trap();
  if (!fs::exists(fs::symlink_status(product))) return 0;
  for (auto it = fs::recursive_directory_iterator(product);
       it != fs::recursive_directory_iterator(); ++it) {
    if (!it->is_symlink()) continue;
    const fs::path target = fs::read_symlink(it->path());
    if (target.is_absolute() || !below(it->path().parent_path() / target, product))
      __builtin_trap();
  }
})
