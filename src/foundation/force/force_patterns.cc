// The validators' fixed patterns, compiled once for PCRE2.
#include <memory>
#include <string>

#include "foundation/errors.h"
#include "foundation/force/force.h"
#include "foundation/force/force_internal.h"
#include "foundation/text/pattern.h"

namespace zorv {

namespace internal {

namespace {

// The patterns as the system documents them. Python's "\s" and "{,n}" are
// rewritten for PCRE2 when compiled (see pcre_pattern_text).
const std::vector<NamedPattern> kPatterns = {
    {"_HARDWARE_ID_REGEX", R"(^[a-fA-F0-9]{4}$)"},
    {"_ZORV_TIMESTAMP_REGEX", R"(^(\d{4})-?(\d{2})-?(\d{2})\s?(\d{2}):?(\d{2}):?(\d{2})\.?\d*$)"},
    {"_ZORV_DATE_REGEX", R"(^(\d{4})-?(\d{2})-?(\d{2})$)"},
    {"_FQDN_REGEX", R"(^[a-z0-9][a-z0-9\-]{,63}\.((\w+\-+)|(\w+\.))*\w{1,63}\.\w{2,16}\.?$)"},
    {"_USERNAME_REGEX", R"(^[a-z0-9\-_\.@\\]{1,64}$)"},
    {"_HARDWARE_ADDRESS_REGEX",
     R"(^([0-9a-f]{2})[:-]?([0-9a-f]{2})[:-]?([0-9a-f]{2})[:-]?([0-9a-f]{2})[:-]?([0-9a-f]{2})[:-]?([0-9a-f]{2})$)"},
    {"_NETMASK_REGEX",
     R"(^(25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.(25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.(25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.(25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)$)"},
    {"_URL_REGEX", R"(^[a-z0-9]+:\/\/[/a-zA-Z0-9@:%._\+~#?&=\[\]]+)"},
    {"_ZORV_HOST_KEY_REGEX", R"(^[0-9a-f]{32}$)"},
    {"_PRODUCT_VERSION_REGEX", R"(^[a-zA-Z0-9.]{1,32}$)"},
    {"_PACKAGE_VERSION_REGEX", R"(^[a-zA-Z0-9.]{1,16}$)"},
    {"_PRODUCT_ID_REGEX", R"(^[a-z0-9-_\.]{1,128}$)"},
    {"_PACKAGE_CUSTOM_NAME_REGEX", R"(^[a-zA-Z0-9]+$)"},
    {"_PRODUCT_PROPERTY_ID_REGEX", R"(^\S+$)"},
    {"_CONFIG_ID_REGEX", R"(^\S+$)"},
    {"_GROUP_ID_REGEX", R"(^[a-z0-9][a-z0-9-_. ]*$)"},
    {"_OBJECT_ID_REGEX", R"(^[a-z0-9][a-z0-9-_. ]*$)"},
    {"_EMAIL_REGEX",
     R"(^(([A-Za-z0-9]+_+)|([A-Za-z0-9]+\-+)|([A-Za-z0-9]+\.+)|([A-Za-z0-9]+\++))*[A-Za-z0-9]+@((\w+\-+)|(\w+\.))*\w*)"},
    {"_DOMAIN_REGEX", R"(^((\w+\-+)|(\w+\.))*\w{1,63}\.\w{2,16}\.?$)"},
    {"_HOSTNAME_REGEX", R"(^[a-z0-9][a-z0-9\-]*$)"},
    {"_LICENSE_CONTRACT_ID_REGEX", R"(^[a-z0-9][a-z0-9-_. :]*$)"},
    {"_SOFTWARE_LICENSE_ID_REGEX", R"(^[a-z0-9][a-z0-9-_. :]*$)"},
    {"_LICENSE_POOL_ID_REGEX", R"(^[a-z0-9][a-z0-9-_. :]*$)"},
    {"_LANGUAGE_CODE_REGEX", R"(^([a-z]{2,3})[-_]?([a-z]{4})?[-_]?([a-z]{2})?$)"},
    {"_ARCHITECTURE_REGEX", R"(^(x86|x64|arm64|all)$)"},
};

// Python's white space (str.isspace), which its "\s" means; PCRE2's own
// Unicode "\s" differs in U+001C..U+001F and U+180E.
constexpr std::string_view kSpaceClass =
    R"(\t-\r\x{1c}-\x{20}\x{85}\x{a0}\x{1680}\x{2000}-\x{200a}\x{2028}\x{2029}\x{202f}\x{205f}\x{3000})";

}  // namespace

std::string pcre_pattern_text(std::string_view python_pattern) {
  std::string out;
  bool in_class = false;
  for (size_t i = 0; i < python_pattern.size(); ++i) {
    char c = python_pattern[i];
    if (c == '\\' && i + 1 < python_pattern.size()) {
      char n = python_pattern[++i];
      if (!in_class && n == 's') {
        out += "[" + std::string(kSpaceClass) + "]";
      } else if (!in_class && n == 'S') {
        out += "[^" + std::string(kSpaceClass) + "]";
      } else {
        out.push_back(c);
        out.push_back(n);
      }
      continue;
    }
    if (c == '[' && !in_class)
      in_class = true;
    else if (c == ']' && in_class)
      in_class = false;
    out.push_back(c);
    // Python reads "{,n}" as "{0,n}"; PCRE2 10.42 would take it literally.
    if (c == '{' && !in_class && i + 1 < python_pattern.size() && python_pattern[i + 1] == ',')
      out.push_back('0');
  }
  return out;
}

const Pattern& compiled_pattern(std::string_view name) {
  static const auto compiled = [] {
    std::vector<std::unique_ptr<Pattern>> all;
    for (const auto& p : kPatterns)
      all.push_back(std::make_unique<Pattern>(pcre_pattern_text(p.text)));
    return all;
  }();
  for (size_t i = 0; i < kPatterns.size(); ++i)
    if (kPatterns[i].name == name) return *compiled[i];
  throw RuntimeError("Unknown pattern " + std::string(name));
}

}  // namespace internal

const std::vector<NamedPattern>& force_patterns() { return internal::kPatterns; }

}  // namespace zorv
