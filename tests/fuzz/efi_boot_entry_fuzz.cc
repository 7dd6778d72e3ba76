// EFI load options as efivars holds them (the variable's attribute word,
// then the option: attributes, path list length, description, device path
// nodes, optional data).
#include "fuzz_support.h"
#include "windows/efi/efi_variables.h"

ZORV_FUZZ_TARGET({
  const auto entry = zorv::windows::EFIBootEntry::from_bytes(
      input, "/sys/firmware/efi/efivars/Boot0001-8be4df61-93ca-11d2-aa0d-00e098032b8c");
  (void)entry.repr();
})
