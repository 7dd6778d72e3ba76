#include "bootapp/netboot/error_facts.h"

#include "foundation/errors.h"

namespace zorv::bootapp {

ErrorFacts error_facts(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const Exception& e) {
    return {e.class_name(), e.what()};
  } catch (const std::exception& e) {
    return {"RuntimeError", e.what()};
  } catch (...) {
    return {"RuntimeError", "Unknown error"};
  }
}

std::string trace_text(const ErrorFacts& facts) {
  return "Traceback (most recent call last):\n" + facts.kind + ": " + facts.text;
}

}  // namespace zorv::bootapp
