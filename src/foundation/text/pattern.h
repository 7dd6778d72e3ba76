// A compiled Perl-compatible regular expression (PCRE2, UTF and Unicode
// classes, JIT). Compile once (for example as a function-local static) and
// match from any thread: match data is per thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace zorv {

struct PatternOptions {
  // "$" matches only at the very end, never before a final line feed.
  bool dollar_end_only = true;
  bool ignore_case = false;
  bool multiline = false;  // "^" and "$" at every line
  bool dot_all = false;    // "." matches a line feed too
  bool extended = false;   // blanks and "#" comments in the pattern are ignored
  // A pattern that does not compile throws ValueError worded as Python's re
  // does ("{message} at position {offset}") instead of RuntimeError.
  bool value_error = false;

  // The options of the script side's re flags: IGNORECASE (2), MULTILINE
  // (8), DOTALL (16), VERBOSE (64); "$" as in Python, ValueError.
  static PatternOptions python(int flags = 0);
};

class Pattern {
 public:
  // `dollar_end_only`: "$" matches only at the very end, never before a final
  // line feed. Throws RuntimeError when the pattern does not compile.
  explicit Pattern(std::string_view pattern, bool dollar_end_only = true);
  Pattern(std::string_view pattern, const PatternOptions& options);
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
  // matches(), but a subject that exhausts the match or depth limit, or is no
  // valid UTF-8, throws RuntimeError naming the cause instead of not matching.
  bool matches_checked(std::string_view subject) const;
  // The same for a match that starts at the beginning of `subject`.
  std::optional<Groups> match(std::string_view subject) const;

 private:
  struct Code;
  std::optional<Groups> run(std::string_view subject, uint32_t options) const;
  std::unique_ptr<Code> code_;
};

}  // namespace zorv
