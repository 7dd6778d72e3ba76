// The first name query on a pci.ids database, reading and parsing included:
// PciidsFile::getSubDevice on a fresh object against libpci's first
// pci_lookup_name on a fresh pci_access reading the same file, alternating
// round by round. Prints min/median/max of each and the ratio of the medians
// (libpci time / ours; above 1.0 means faster than libpci).
//
//   pciids_bench [pci.ids] [rounds]
extern "C" {
#include <pci/pci.h>
}

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "windows/legacy/legacy_files.h"

using SteadyClock = std::chrono::steady_clock;

namespace {

void pci_message(char*, ...) {}

double ms_since(SteadyClock::time_point t0) {
  return std::chrono::duration<double, std::milli>(SteadyClock::now() - t0).count();
}

void report(const char* name, std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::printf("%-8s min %8.3f ms  median %8.3f ms  max %8.3f ms\n", name, v.front(),
              v[v.size() / 2], v.back());
}

}  // namespace

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : "/usr/share/misc/pci.ids";
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 30;
  std::vector<double> ours, theirs;
  std::string a, b;
  for (int round = 0; round < rounds; ++round) {
    auto t0 = SteadyClock::now();
    {
      zorv::windows::PciidsFile file{zorv::Value(path)};
      a = file.getSubDevice(zorv::Value("8086"), zorv::Value("10d3"), zorv::Value("8086"),
                            zorv::Value("a01f"))
              .value_or("?");
    }
    ours.push_back(ms_since(t0));

    t0 = SteadyClock::now();
    {
      pci_access* access = pci_alloc();
      pci_set_name_list_path(access, const_cast<char*>(path.c_str()), 0);
      access->warning = access->debug = access->error = pci_message;
      char buf[256];
      const char* r = pci_lookup_name(
          access, buf, sizeof buf,
          PCI_LOOKUP_SUBSYSTEM | PCI_LOOKUP_DEVICE | PCI_LOOKUP_NO_NUMBERS | PCI_LOOKUP_NO_HWDB,
          0x8086, 0x10d3, 0x8086, 0xa01f);
      b = r ? r : "?";
      pci_cleanup(access);
    }
    theirs.push_back(ms_since(t0));
  }
  if (a != b) {
    std::fprintf(stderr, "answers differ: '%s' vs '%s'\n", a.c_str(), b.c_str());
    return 1;
  }
  std::printf("answer: %s (%d rounds, alternating)\n", a.c_str(), rounds);
  report("ours", ours);
  report("libpci", theirs);
  std::sort(ours.begin(), ours.end());
  std::sort(theirs.begin(), theirs.end());
  std::printf("ratio libpci/ours (medians): %.2fx\n", theirs[rounds / 2] / ours[rounds / 2]);
  return 0;
}
