// The one version comparison of the system: product and package version
// conditions, dependency checks and package handling all decide through
// compare_versions. Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zorv::common {

// A version value with the legacy comparison key: numeric parts padded to 8
// digits and compared as text, letters before the release ("dev" first,
// "pre"/"preview"/"rc"/"c" as one), trailing zero parts ignored, a package
// part after the bare product version. The key is built once.
class LegacyVersion {
 public:
  explicit LegacyVersion(std::string_view text);

  // The text the value was built from.
  const std::string& text() const { return text_; }
  const std::vector<std::string>& key() const { return key_; }

  friend bool operator==(const LegacyVersion& a, const LegacyVersion& b) {
    return a.key_ == b.key_;
  }
  friend auto operator<=>(const LegacyVersion& a, const LegacyVersion& b) {
    return a.key_ <=> b.key_;
  }

 private:
  std::string text_;
  std::vector<std::string> key_;
};

// True when `version1` stands in relation `condition` ("==", "=", "" for
// equality; "<", "<=", ">", ">=") to `version2`. Everything from the first
// "~" on is ignored. Throws ValueError "Bad package version provided: '<v>'"
// for a version that is not "<product version>[-<package version>]" and
// "Bad condition <c> provided to compare_versions" for another condition.
bool compare_versions(std::string_view version1, std::string_view condition,
                      std::string_view version2);

// `combine_versions`: "<productVersion>-<packageVersion>".
std::string combine_versions(std::string_view product_version, std::string_view package_version);

}  // namespace zorv::common
