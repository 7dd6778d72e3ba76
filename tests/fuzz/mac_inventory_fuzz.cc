// Output of the macOS inventory tools (system_profiler, sysctl, ioreg), the
// same mapped by a small audit configuration, share addresses of the macOS
// mount and ioreg's platform UUID line.
#include "foundation/system_facts/kernel.h"
#include "fuzz_support.h"
#include "system/mac/mac.h"

namespace {

zorv::Value mac_config() {
  auto value = [](const char* name, const char* spec) {
    return zorv::Value::map({{"Zorv", zorv::Value(name)}, {"OSX", zorv::Value(spec)}});
  };
  auto cls = [&](const char* name, const char* spec) {
    return zorv::Value::map({{"Class", value(name, spec)},
                             {"Values", zorv::Value::list({value("a", "Model Name||Size.lower()"),
                                                           value("b", "memsize.split()[0]")})}});
  };
  return zorv::Value::list(
      {cls("A", "[profiler]Hardware|Memory//Memory Slots:Type.startswith('D')"),
       cls("B", "[sysctl]hw"), cls("C", "[ioreg]Root")});
}

}  // namespace

ZORV_FUZZ_TARGET({
  namespace mac = zorv::system::mac;
  const size_t mode = zorv::fuzz::take_mode(input, 6);
  const auto lines = zorv::fuzz::lines_of(input);
  if (mode == 0) (void)mac::parse_profiler_output(lines);
  if (mode == 1) (void)mac::parse_sysctl_output(lines);
  if (mode == 2) (void)mac::parse_ioreg_output(lines);
  if (mode == 3) {
    static const zorv::Value config = mac_config();
    (void)mac::map_inventory(config, mac::Sources{lines, {"hw.memsize: 17179869184"}, lines});
  }
  if (mode == 4) (void)mac::mount_command(std::string(input), "/mp", zorv::Value());
  if (mode == 5) (void)zorv::macos::find_platform_uuid(input);
})
