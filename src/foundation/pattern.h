// A compiled Perl-compatible regular expression (PCRE2, UTF and Unicode
// classes, JIT). Compile once (for example as a function-local static) and
// match from any thread: match data is per thread.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace zorv {

class Pattern {
 public:
  // `dollar_end_only`: "$" matches only at the very end, never before a final
  // line feed. Throws RuntimeError when the pattern does not compile.
  explicit Pattern(std::string_view pattern, bool dollar_end_only = true);
  ~Pattern();
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;

  using Groups = std::vector<std::optional<std::string_view>>;
  // Searches `subject`; on a match returns group 0 (the whole match) and every
  // numbered group (empty when it did not take part), views into `subject`.
  // Invalid UTF-8 and exhausted match limits count as no match.
  std::optional<Groups> search(std::string_view subject) const;
  // search(subject).has_value(), without collecting the groups.
  bool matches(std::string_view subject) const;

 private:
  struct Code;
  std::unique_ptr<Code> code_;
};

}  // namespace zorv
