#include "system/system_paths.h"

namespace zorv {

namespace {

constexpr std::array<const char*, PathTable<system::SystemLayerPath>::kSize> kDefaults = {
    "/proc/net/dev",
    "/proc/mounts",
    "/sys/class/net",
    "/etc",
};
static_assert(kDefaults.back() != nullptr, "a default for every entry");

}  // namespace

template <>
PathTable<system::SystemLayerPath>& path_table<system::SystemLayerPath>() {
  static auto* table = new PathTable<system::SystemLayerPath>(kDefaults);
  return *table;
}

void system::reset_system_paths() {
  zorv::reset_system_paths();
  path_table<SystemLayerPath>().reset();
}

}  // namespace zorv
