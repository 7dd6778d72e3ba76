#include "foundation/text/pattern.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <string>

#include "foundation/errors.h"

namespace zorv {

namespace {

// Bounds the work of one match so that no outside text can make a pattern
// with nested repetitions run away.
constexpr uint32_t kMatchLimit = 1'000'000;
constexpr uint32_t kDepthLimit = 10'000;
constexpr size_t kJitStackMax = 1 << 20;
constexpr uint32_t kSharedGroups = 64;

struct ThreadMatchState {
  pcre2_match_context* context = nullptr;
  pcre2_jit_stack* jit_stack = nullptr;
  pcre2_match_data* data = nullptr;

  ThreadMatchState() {
    context = pcre2_match_context_create(nullptr);
    pcre2_set_match_limit(context, kMatchLimit);
    pcre2_set_depth_limit(context, kDepthLimit);
    jit_stack = pcre2_jit_stack_create(32 * 1024, kJitStackMax, nullptr);
    if (jit_stack) pcre2_jit_stack_assign(context, nullptr, jit_stack);
    data = pcre2_match_data_create(kSharedGroups, nullptr);
  }
  ~ThreadMatchState() {
    pcre2_match_data_free(data);
    pcre2_jit_stack_free(jit_stack);
    pcre2_match_context_free(context);
  }
};

ThreadMatchState& thread_state() {
  thread_local ThreadMatchState state;
  return state;
}

}  // namespace

struct Pattern::Code {
  pcre2_code* code = nullptr;
  uint32_t capture_count = 0;
  ~Code() { pcre2_code_free(code); }
};

PatternOptions PatternOptions::python(int flags) {
  PatternOptions options;
  options.dollar_end_only = false;
  options.ignore_case = flags & 2;
  options.multiline = flags & 8;
  options.dot_all = flags & 16;
  options.extended = flags & 64;
  options.value_error = true;
  return options;
}

Pattern::Pattern(std::string_view pattern, bool dollar_end_only)
    : Pattern(pattern, PatternOptions{.dollar_end_only = dollar_end_only}) {}

Pattern::Pattern(std::string_view pattern, const PatternOptions& options)
    : code_(std::make_unique<Code>()) {
  uint32_t flags = PCRE2_UTF | PCRE2_UCP;
  if (options.dollar_end_only) flags |= PCRE2_DOLLAR_ENDONLY;
  if (options.ignore_case) flags |= PCRE2_CASELESS;
  if (options.multiline) flags |= PCRE2_MULTILINE;
  if (options.dot_all) flags |= PCRE2_DOTALL;
  if (options.extended) flags |= PCRE2_EXTENDED;
  int error = 0;
  PCRE2_SIZE offset = 0;
  code_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), flags,
                              &error, &offset, nullptr);
  if (!code_->code) {
    PCRE2_UCHAR buffer[256];
    pcre2_get_error_message(error, buffer, sizeof buffer);
    std::string message = reinterpret_cast<const char*>(buffer);
    if (options.value_error) throw ValueError(message + " at position " + std::to_string(offset));
    throw RuntimeError("Bad regular expression at offset " + std::to_string(offset) + ": " +
                       message);
  }
  // Without JIT support the interpreter runs the same pattern.
  pcre2_jit_compile(code_->code, PCRE2_JIT_COMPLETE);
  pcre2_pattern_info(code_->code, PCRE2_INFO_CAPTURECOUNT, &code_->capture_count);
}

Pattern::~Pattern() = default;

bool Pattern::matches(std::string_view subject) const {
  ThreadMatchState& state = thread_state();
  // 0 means a match whose groups did not all fit the shared match data.
  return pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0,
                     0, state.data, state.context) >= 0;
}

bool Pattern::matches_checked(std::string_view subject) const {
  ThreadMatchState& state = thread_state();
  int rc = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0,
                       0, state.data, state.context);
  if (rc >= 0) return true;
  if (rc == PCRE2_ERROR_NOMATCH) return false;
  PCRE2_UCHAR buffer[256];
  pcre2_get_error_message(rc, buffer, sizeof buffer);
  throw RuntimeError(reinterpret_cast<const char*>(buffer));
}

std::optional<Pattern::Groups> Pattern::search(std::string_view subject) const {
  return run(subject, 0);
}

std::optional<Pattern::Groups> Pattern::match(std::string_view subject) const {
  return run(subject, PCRE2_ANCHORED);
}

std::optional<Pattern::Groups> Pattern::run(std::string_view subject, uint32_t options) const {
  ThreadMatchState& state = thread_state();
  pcre2_match_data* data = state.data;
  // The shared match data holds 64 groups; a pattern with more gets its own.
  std::unique_ptr<pcre2_match_data, void (*)(pcre2_match_data*)> own(nullptr,
                                                                     pcre2_match_data_free);
  if (code_->capture_count >= kSharedGroups) {
    own.reset(pcre2_match_data_create_from_pattern(code_->code, nullptr));
    data = own.get();
  }
  int rc = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0,
                       options, data, state.context);
  if (rc <= 0) return std::nullopt;  // no match, bad UTF-8, limits reached
  uint32_t count = code_->capture_count;
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
  uint32_t pairs = pcre2_get_ovector_count(data);
  Groups groups(count + 1);
  for (uint32_t i = 0; i <= count && i < pairs && i < static_cast<uint32_t>(rc); ++i) {
    if (ovector[2 * i] == PCRE2_UNSET) continue;
    groups[i] = subject.substr(ovector[2 * i], ovector[2 * i + 1] - ovector[2 * i]);
  }
  return groups;
}

}  // namespace zorv
