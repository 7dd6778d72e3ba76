// A styled console: an output stream that renders bracketed style markup
// ("[bold][bright_red]text[/bright_red][/bold]") as ANSI select-graphic-
// rendition sequences, and the handler that writes log lines to one. Text of
// the line itself is escaped, so brackets in a message are shown as text.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "foundation/logging/handlers.h"

namespace zorv::logging {

class StyledConsole : public LogStream {
 public:
  // Renders to `target`; colours are dropped when `colors` is false.
  StyledConsole(std::shared_ptr<LogStream> target, bool colors);
  // Renders `markup` and writes it with a line feed.
  void print(std::string_view markup);
  void write(std::string_view text) override;
  std::optional<bool> is_terminal() const override { return target_->is_terminal(); }
  bool is_styled_console() const override { return true; }
  bool self_serialising() const override { return target_->self_serialising(); }
  bool same_as(const LogStream& other) const override { return this == &other; }
  std::string describe() const override;

 private:
  std::shared_ptr<LogStream> target_;
  bool colors_;
};

// Markup text of `text` taken literally: "[" becomes "\[", "\" before "["
// doubled.
std::string escape_markup(std::string_view text);
// Markup to ANSI: known style tags become SGR sequences (or nothing without
// colours), "\[" a literal "[", and any other bracketed text stays as it is.
std::string render_markup(std::string_view markup, bool colors);
// The (opening, closing) markup pair of a colour name ("bold_red" ->
// "[bold][bright_red]", "[/bright_red][/bold]").
std::pair<std::string, std::string> markup_pair(std::string_view colour_name);

class RichConsoleHandler : public Handler {
 public:
  explicit RichConsoleHandler(std::shared_ptr<StyledConsole> console, int level = 0);
  const std::shared_ptr<StyledConsole>& console() const { return console_; }
  void handle(const LogRecord& record) override;
  std::string describe() const override;

 protected:
  void write_line(const LogRecord& record, std::string& line) override ZORV_REQUIRES(lock_);

 private:
  std::shared_ptr<StyledConsole> console_;
  std::map<std::string, std::pair<std::string, std::string>, std::less<>> pairs_;
};

}  // namespace zorv::logging
