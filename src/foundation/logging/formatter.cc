#include "foundation/logging/formatter.h"

#include <fmt/format.h>
#include <time.h>

#include <cstring>
#include <optional>

#include "foundation/errors.h"
#include "foundation/logging/logger.h"
#include "foundation/logging/secret_filter.h"

namespace zorv::logging {

namespace {

enum class Field {
  kName,
  kLevelno,
  kLevelname,
  kZorvlevel,
  kPathname,
  kFilename,
  kModule,
  kFuncName,
  kLineno,
  kCreated,
  kMsecs,
  kRelativeCreated,
  kThread,
  kThreadName,
  kProcess,
  kProcessName,
  kMessage,
  kAsctime,
  kContextstring,
  kLogColor,
  kReset,
  kTaskName,
};

struct FieldName {
  std::string_view name;
  Field field;
  bool numeric;
};

constexpr FieldName kFields[] = {
    {"name", Field::kName, false},
    {"levelno", Field::kLevelno, true},
    {"levelname", Field::kLevelname, false},
    {"zorvlevel", Field::kZorvlevel, true},
    {"pathname", Field::kPathname, false},
    {"filename", Field::kFilename, false},
    {"module", Field::kModule, false},
    {"funcName", Field::kFuncName, false},
    {"lineno", Field::kLineno, true},
    {"created", Field::kCreated, true},
    {"msecs", Field::kMsecs, true},
    {"relativeCreated", Field::kRelativeCreated, true},
    {"thread", Field::kThread, true},
    {"threadName", Field::kThreadName, false},
    {"process", Field::kProcess, true},
    {"processName", Field::kProcessName, false},
    {"message", Field::kMessage, false},
    {"asctime", Field::kAsctime, false},
    {"contextstring", Field::kContextstring, false},
    {"log_color", Field::kLogColor, false},
    {"reset", Field::kReset, false},
    {"taskName", Field::kTaskName, false},
};

const int64_t kStartNs = [] {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}();

// Local time of one second, formatted; remembered per thread since most
// lines of a thread fall into the same second as the one before.
std::string_view cached_time(int64_t seconds, const std::string& datefmt) {
  thread_local int64_t last_seconds = -1;
  thread_local std::string last_datefmt;
  thread_local std::string text;
  if (seconds != last_seconds || datefmt != last_datefmt) {
    time_t t = static_cast<time_t>(seconds);
    tm local{};
    localtime_r(&t, &local);
    char buffer[256];
    size_t n = datefmt.empty() ? 0 : strftime(buffer, sizeof buffer, datefmt.c_str(), &local);
    text.assign(buffer, n);
    last_seconds = seconds;
    last_datefmt = datefmt;
  }
  return text;
}

void pad(std::string& out, std::string_view text, bool left, size_t width) {
  size_t length = width ? utf8_length(text) : 0;
  if (!left && length < width) out.append(width - length, ' ');
  out.append(text);
  if (left && length < width) out.append(width - length, ' ');
}

}  // namespace

struct Formatter::Segment {
  std::string literal;  // text before the field (or all of it when !has_field)
  bool has_field = false;
  Field field = Field::kMessage;
  bool numeric = false;
  bool left = false;
  bool zero = false;
  std::string flags;  // as written, for the general numeric path
  size_t width = 0;
  int precision = -1;
  char conversion = 's';
};

Formatter::Formatter(std::string format, std::string datefmt)
    : format_(std::move(format)), datefmt_(std::move(datefmt)) {
  default_datefmt_ = datefmt_ == DATETIME_FORMAT;
  Segment current;
  size_t i = 0;
  const std::string& f = format_;
  auto bad = [&] { throw ValueError(fmt::format("Invalid format '{}' for '%' style", f)); };
  while (i < f.size()) {
    char c = f[i];
    if (c != '%') {
      current.literal += c;
      ++i;
      continue;
    }
    if (i + 1 < f.size() && f[i + 1] == '%') {
      current.literal += '%';
      i += 2;
      continue;
    }
    if (i + 1 >= f.size() || f[i + 1] != '(') bad();
    size_t close = f.find(')', i + 2);
    if (close == std::string::npos) bad();
    std::string_view name(f.data() + i + 2, close - i - 2);
    const FieldName* known = nullptr;
    for (const auto& candidate : kFields)
      if (candidate.name == name) known = &candidate;
    if (!known) throw ValueError(fmt::format("Formatting field not found in record: '{}'", name));
    current.has_field = true;
    current.field = known->field;
    current.numeric = known->numeric;
    i = close + 1;
    while (i < f.size() && std::strchr("-0 +#", f[i])) {
      if (f[i] == '-') current.left = true;
      if (f[i] == '0') current.zero = true;
      current.flags += f[i++];
    }
    while (i < f.size() && f[i] >= '0' && f[i] <= '9')
      current.width = current.width * 10 + (f[i++] - '0');
    if (i < f.size() && f[i] == '.') {
      current.precision = 0;
      ++i;
      while (i < f.size() && f[i] >= '0' && f[i] <= '9')
        current.precision = current.precision * 10 + (f[i++] - '0');
    }
    if (i >= f.size()) bad();
    current.conversion = f[i++];
    if (!std::strchr("sdifFeEgGxXor", current.conversion)) bad();
    if (!current.numeric && !std::strchr("sr", current.conversion))
      throw ValueError(fmt::format("Format '{}' needs a number for field '{}'", f, name));
    segments_.push_back(std::move(current));
    current = Segment{};
  }
  if (!current.literal.empty()) segments_.push_back(std::move(current));
}

Formatter::~Formatter() = default;

bool Formatter::uses_field(std::string_view field) const {
  for (const auto& s : segments_)
    if (s.has_field && kFields[static_cast<int>(s.field)].name == field) return true;
  return false;
}

void Formatter::append_line(std::string& out, const LogRecord& r,
                            const FormatExtras& extras) const {
  const int64_t seconds = r.created_ns / 1000000000;
  const int64_t millis = (r.created_ns % 1000000000) / 1000000;
  std::string scratch;
  for (const Segment& s : segments_) {
    out.append(s.literal);
    if (!s.has_field) continue;
    std::string_view text;
    std::optional<int64_t> integer;
    std::optional<double> real;
    switch (s.field) {
      case Field::kName:
        text = r.name.empty() ? std::string_view("root") : r.name;
        break;
      case Field::kLevelno:
        integer = r.levelno;
        break;
      case Field::kLevelname:
        scratch = level_name(r.levelno);
        text = scratch;
        break;
      case Field::kZorvlevel:
        integer = zorv_level(r.levelno);
        break;
      case Field::kPathname:
        text = r.pathname;
        break;
      case Field::kFilename:
        text = r.filename();
        break;
      case Field::kModule:
        text = r.module();
        break;
      case Field::kFuncName:
        text = r.func_name;
        break;
      case Field::kLineno:
        integer = r.lineno;
        break;
      case Field::kCreated:
        real = static_cast<double>(r.created_ns) / 1e9;
        break;
      case Field::kMsecs:
        integer = millis;
        break;
      case Field::kRelativeCreated:
        real = static_cast<double>(r.created_ns - kStartNs) / 1e6;
        break;
      case Field::kThread:
        integer = static_cast<int64_t>(r.thread);
        break;
      case Field::kThreadName:
        scratch = r.thread == static_cast<uint64_t>(r.process) ? std::string("MainThread")
                                                               : fmt::format("Thread-{}", r.thread);
        text = scratch;
        break;
      case Field::kProcess:
        integer = r.process;
        break;
      case Field::kProcessName:
        text = "MainProcess";
        break;
      case Field::kMessage:
        text = r.message;
        break;
      case Field::kAsctime:
        text = cached_time(seconds, datefmt_);
        break;
      case Field::kContextstring:
        text = extras.contextstring;
        break;
      case Field::kLogColor:
        text = extras.log_color;
        break;
      case Field::kReset:
        text = extras.reset;
        break;
      case Field::kTaskName:
        text = "None";
        break;
    }
    if (s.conversion == 'r' && !integer && !real) {
      scratch = py_repr_string(text);
      text = scratch;
    }
    if (integer && (s.conversion == 'd' || s.conversion == 'i') &&
        s.flags.find_first_of(" +") == std::string::npos) {
      char digits[32];
      auto end = fmt::format_to(digits, "{}", *integer);
      size_t length = end - digits;
      if (s.left || length >= s.width) {
        out.append(digits, length);
        if (length < s.width) out.append(s.width - length, ' ');
      } else if (s.zero) {
        size_t sign = *integer < 0 ? 1 : 0;
        out.append(digits, sign);
        out.append(s.width - length, '0');
        out.append(digits + sign, length - sign);
      } else {
        out.append(s.width - length, ' ');
        out.append(digits, length);
      }
      continue;
    }
    if (integer || real) {
      // The general numeric path, as printf would do it.
      std::string printf_format = "%" + s.flags + (s.width ? std::to_string(s.width) : "") +
                                  (s.precision >= 0 ? "." + std::to_string(s.precision) : "");
      char buffer[128];
      char conv = s.conversion == 'r' || s.conversion == 's' ? 0 : s.conversion;
      if (!conv) {
        std::string plain = integer ? std::to_string(*integer) : py_repr_float(*real);
        pad(out, plain, s.left, s.width);
        continue;
      }
      if (std::strchr("dixXo", conv)) {
        printf_format += conv == 'i' ? "lld" : std::string("ll") + conv;
        long long v = integer ? *integer : static_cast<long long>(*real);
        snprintf(buffer, sizeof buffer, printf_format.c_str(), v);
      } else {
        printf_format += conv;
        snprintf(buffer, sizeof buffer, printf_format.c_str(),
                 integer ? static_cast<double>(*integer) : *real);
      }
      out.append(buffer);
      continue;
    }
    if (s.precision >= 0) {  // characters, not bytes
      scratch = utf8_prefix(text, static_cast<size_t>(s.precision));
      text = scratch;
    }
    pad(out, text, s.left, s.width);
  }
}

std::string Formatter::format(const LogRecord& record, const FormatExtras& extras) const {
  std::string out;
  out.reserve(record.message.size() + record.trace.size() + 160);
  format_to(out, record, extras);
  return out;
}

void Formatter::format_to(std::string& out, const LogRecord& record,
                          const FormatExtras& extras) const {
  size_t start = out.size();
  append_line(out, record, extras);
  if (!record.trace.empty()) {
    if (out.size() > start && out.back() != '\n') out += '\n';
    out += record.trace;
    if (out.back() == '\n') out.pop_back();
  }
}

std::string Formatter::describe() const {
  return fmt::format("<Formatter fmt={} datefmt={}>", py_repr_string(format_),
                     py_repr_string(datefmt_));
}

ColoredFormatter::ColoredFormatter(std::string format, std::string datefmt,
                                   std::map<std::string, std::string> log_colors)
    : Formatter(std::move(format), std::move(datefmt)) {
  if (log_colors.empty())
    for (const auto& [level, colour] : LOG_COLORS) log_colors.emplace(level, colour);
  for (const auto& [level, colour] : log_colors) sequences_.emplace(level, ansi_color(colour));
}

void ColoredFormatter::format_to(std::string& out, const LogRecord& record,
                                 const FormatExtras& extras) const {
  FormatExtras coloured = extras;
  auto name = table_lookup(LEVEL_TO_NAME, record.levelno);
  auto it = name ? sequences_.find(*name) : sequences_.end();
  coloured.log_color = it == sequences_.end() ? std::string_view() : std::string_view(it->second);
  coloured.reset = kAnsiReset;
  Formatter::format_to(out, record, coloured);
}

std::string ColoredFormatter::describe() const {
  return fmt::format("<ColoredFormatter fmt={} datefmt={}>", py_repr_string(format_text()),
                     py_repr_string(date_format()));
}

ContextSecretFormatter::ContextSecretFormatter(std::shared_ptr<const Formatter> orig,
                                               bool mask_secrets)
    : Formatter(orig ? orig->format_text() : "%(message)s",
                orig ? orig->date_format() : std::string(DATETIME_FORMAT)),
      orig_(orig ? std::move(orig) : std::make_shared<Formatter>()),
      mask_secrets_(mask_secrets) {}

void ContextSecretFormatter::format_to(std::string& out, const LogRecord& record,
                                       const FormatExtras& extras) const {
  std::string context = context_string(record);
  FormatExtras with_context = extras;
  with_context.contextstring = context;
  if (!mask_secrets_) return orig_->format_to(out, record, with_context);
  if (out.empty()) {
    orig_->format_to(out, record, with_context);
    secret_filter().mask(out);
    return;
  }
  std::string line;  // masked on its own, not together with what `out` held
  orig_->format_to(line, record, with_context);
  secret_filter().mask(line);
  out += line;
}

std::string ContextSecretFormatter::describe() const {
  return "<ContextSecretFormatter " + orig_->describe() + ">";
}

std::string context_string(const LogRecord& record) {
  std::string out;
  if (!record.context) return out;
  bool logger_seen = false;
  bool first = true;
  auto add = [&](std::string_view part) {
    if (!first) out += ',';
    first = false;
    out += part;
  };
  auto logger_name = [&]() -> std::string {
    return record.logger ? record.logger->context_name() : std::string();
  };
  for (const auto& [key, value] : record.context->entries()) {
    if (key == "logger") {
      logger_seen = true;
      if (std::string name = logger_name(); !name.empty()) add(name);
      continue;
    }
    add(value.str());
  }
  if (!logger_seen)
    if (std::string name = logger_name(); !name.empty()) add(name);
  return out;
}

}  // namespace zorv::logging
