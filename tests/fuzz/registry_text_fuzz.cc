// The .reg text writer: AddReg directives as an INF gives them (one per
// line: root, subkey, value name, flags and values, comma-separated) and
// value texts of every kind.
#include "fuzz_support.h"
#include "windows/inf/inf_model.h"
#include "windows/inf/registry_text.h"

ZORV_FUZZ_TARGET({
  namespace w = zorv::windows;
  static const auto section = std::make_shared<w::INFSection>("addreg");
  std::vector<w::INFAddRegDirective> directives;
  for (const std::string& line : zorv::fuzz::lines_of(input)) {
    std::vector<std::string> fields;
    for (size_t start = 0;;) {
      const size_t comma = line.find(',', start);
      fields.push_back(line.substr(start, comma == std::string::npos ? comma : comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    w::INFAddRegDirective d;
    d.section = section;
    d.reg_root = fields[0];
    if (fields.size() > 1 && !fields[1].empty()) d.subkey = fields[1];
    if (fields.size() > 2 && !fields[2].empty()) d.value_entry_name = fields[2];
    if (fields.size() > 3 && !fields[3].empty()) {
      try {
        d.flags = w::to_int(fields[3]);
      } catch (const zorv::Exception&) {
      }
    }
    for (size_t i = 4; i < fields.size(); ++i) d.values.push_back(fields[i]);
    (void)w::reg_string(line);
    (void)w::reg_hex_text(line);
    (void)w::reg_expand_sz(line);
    (void)w::reg_multi_sz(fields);
    directives.push_back(std::move(d));
  }
  (void)w::render_add_reg(directives, "HKEY_LOCAL_MACHINE\\SYSTEM\\Fuzz").text();
})
