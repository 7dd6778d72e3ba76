// The hardware-audit configuration: the class list (JSON, before the first
// NUL byte) with its inheritance, translated by a locale file (after it).
#include <sys/stat.h>

#include "backend/hardware_audit_config.h"
#include "fuzz_support.h"

ZORV_FUZZ_TARGET({
  static zorv::fuzz::ScratchFile config("hwaudit.conf");
  static zorv::fuzz::ScratchFile locale("locales/en_US");
  static const std::string locales = [] {
    ::mkdir((zorv::fuzz::scratch_dir() + "/locales").c_str(), 0700);
    return zorv::fuzz::scratch_dir() + "/locales";
  }();
  const std::string_view classes = zorv::fuzz::split_at_nul(input);
  locale.write(input);
  (void)zorv::backend::read_hardware_audit_config(config.write(classes), locales,
                                                  zorv::Value("en_US"));
})
