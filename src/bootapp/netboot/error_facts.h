// An error of the run as its log line and its answers show it: the class
// name and the text, and a trace in the scripting language's form.
#pragma once

#include <exception>
#include <string>

namespace zorv::bootapp {

struct ErrorFacts {
  std::string kind;
  std::string text;
};

// The library's class name and text; "RuntimeError" for other errors.
ErrorFacts error_facts(const std::exception_ptr& error);
// "Traceback (most recent call last):\n<kind>: <text>".
std::string trace_text(const ErrorFacts& facts);

}  // namespace zorv::bootapp
