// Test helper: switches LC_CTYPE to an 8-bit locale (ISO-8859-1) built into a
// private directory, the way a script could switch it, and back at the end.
// Under it the C library classes bytes of 0x80 and above as letters and maps
// their case. Header-only; for tests.
#pragma once

#include <clocale>
#include <cstdlib>
#include <string>

#include "foundation/process/environment.h"
#include "foundation/test_support/temp_tree.h"

namespace zorv::test_support {

class Latin1Locale {
 public:
  Latin1Locale() {
    const std::string command =
        "localedef -i en_US -f ISO-8859-1 " + tree_.path("en_US.ISO-8859-1") + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return;
    old_locpath_ = get_environment_variable("LOCPATH");
    set_environment_variable("LOCPATH", tree_.root());
    active_ = std::setlocale(LC_CTYPE, "en_US.ISO-8859-1") != nullptr;
  }
  ~Latin1Locale() {
    std::setlocale(LC_CTYPE, "C");
    if (old_locpath_)
      set_environment_variable("LOCPATH", *old_locpath_);
    else
      unset_environment_variable("LOCPATH");
  }
  Latin1Locale(const Latin1Locale&) = delete;
  Latin1Locale& operator=(const Latin1Locale&) = delete;
  // False when the locale could not be built here (no locale sources).
  bool active() const { return active_; }

 private:
  TempTree tree_;
  std::optional<std::string> old_locpath_;
  bool active_ = false;
};

}  // namespace zorv::test_support
