// Line formatters: a %-style format with named fields ("%(zorvlevel)d",
// "%(contextstring)-15s"), parsed once; the colouring variant; and the
// context-and-secret wrapper every handler of the system gets. Immutable
// after construction, so one formatter serves any number of threads.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/logging/levels.h"
#include "foundation/logging/record.h"

namespace zorv::logging {

// Values a formatter fills in besides the record's own fields.
struct FormatExtras {
  std::string_view contextstring;
  std::string_view log_color;
  std::string_view reset;
};

class Formatter {
 public:
  // Throws ValueError for a format naming a field no record has or using an
  // unsupported conversion.
  explicit Formatter(std::string format = "%(message)s",
                     std::string datefmt = std::string(DATETIME_FORMAT));
  virtual ~Formatter();

  const std::string& format_text() const { return format_; }
  const std::string& date_format() const { return datefmt_; }
  bool uses_field(std::string_view field) const;

  // The complete line (a trace, when the record has one, on further lines).
  std::string format(const LogRecord& record, const FormatExtras& extras = {}) const;
  // Appends that line to `out`.
  virtual void format_to(std::string& out, const LogRecord& record,
                         const FormatExtras& extras = {}) const;
  virtual std::string describe() const;

 protected:
  void append_line(std::string& out, const LogRecord& record, const FormatExtras& extras) const;

 private:
  struct Segment;
  std::string format_;
  std::string datefmt_;
  std::vector<Segment> segments_;
  bool default_datefmt_;
};

// Colours level and time: "%(log_color)s" becomes the ANSI sequence of the
// record's level name, "%(reset)s" the reset sequence.
class ColoredFormatter : public Formatter {
 public:
  // Colour names by level name; empty means LOG_COLORS.
  ColoredFormatter(std::string format, std::string datefmt,
                   std::map<std::string, std::string> log_colors = {});
  void format_to(std::string& out, const LogRecord& record,
                 const FormatExtras& extras = {}) const override;
  std::string describe() const override;

 private:
  std::map<std::string, std::string, std::less<>> sequences_;
};

// Wraps any formatter: fills in the context text and replaces every
// registered secret in the finished text (trace included).
class ContextSecretFormatter : public Formatter {
 public:
  explicit ContextSecretFormatter(std::shared_ptr<const Formatter> orig = nullptr,
                                  bool mask_secrets = true);
  const std::shared_ptr<const Formatter>& orig_formatter() const { return orig_; }
  bool mask_secrets() const { return mask_secrets_; }
  void format_to(std::string& out, const LogRecord& record,
                 const FormatExtras& extras = {}) const override;
  std::string describe() const override;

 private:
  std::shared_ptr<const Formatter> orig_;
  bool mask_secrets_;
};

// The context text of a record: the context values joined by ",", the entry
// "logger" standing for the logger's context name (left out when empty).
std::string context_string(const LogRecord& record);

}  // namespace zorv::logging
