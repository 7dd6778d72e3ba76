#include "foundation/errors.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "foundation/value.h"

namespace zorv {
namespace {

TEST(ErrorsTest, TextAndDebugForms) {
  EXPECT_STREQ(ZorvError().what(), "Zorv error");
  EXPECT_STREQ(ZorvError("disk full").what(), "Zorv error: disk full");
  EXPECT_EQ(ZorvError("disk full").debug_form(), "<ZorvError(\"disk full\")>");
  EXPECT_EQ(ZorvError().debug_form(), "<ZorvError>");
  EXPECT_STREQ(BackendUnableToConnectError("no route").what(), "Backend I/O error: no route");
  EXPECT_STREQ(CanceledException("Canceled").what(), "Canceled");
  EXPECT_STREQ(CommandNotFoundException("Command 'x' not found in PATH").what(),
               "Command 'x' not found in PATH");
}

TEST(ErrorsTest, ProductOrderingErrorForms) {
  const Value ab = Value::list({"a", "b"});
  EXPECT_STREQ(ZorvProductOrderingError("loop", ab).what(),
               "A condition for ordering cannot be fulfilled: loop (['a', 'b'])");
  EXPECT_STREQ(ZorvProductOrderingError("loop", Value::list()).what(),
               "A condition for ordering cannot be fulfilled: loop");
  EXPECT_STREQ(ZorvProductOrderingError("", ab).what(),
               "A condition for ordering cannot be fulfilled");
  EXPECT_EQ(ZorvProductOrderingError("m", Value::list({1, 2})).debug_form(),
            "<ZorvProductOrderingError(\"m\", [1, 2])>");
  EXPECT_EQ(ZorvProductOrderingError("m", Value()).problematicRequirements(), Value::list());
}

TEST(ErrorsTest, CatchRelations) {
  EXPECT_THROW(throw ZorvServiceTimeoutError("t"), ZorvServiceConnectionError);
  EXPECT_THROW(throw ZorvServiceTimeoutError("t"), ZorvServiceError);
  EXPECT_THROW(throw ZorvServiceAuthenticationError("x"), BackendAuthenticationError);
  bool caught_as_backend = false;
  try {
    throw BackendIOError("x");
  } catch (const BackendError&) {
    caught_as_backend = true;
  } catch (const ZorvError&) {
  }
  EXPECT_FALSE(caught_as_backend);
  bool caught_as_zorv = false;
  try {
    throw CanceledException("c");
  } catch (const ZorvError&) {
    caught_as_zorv = true;
  } catch (const Exception&) {
  }
  EXPECT_FALSE(caught_as_zorv);
  ZorvServiceUnavailableError u("busy", 503, "body", 12.5);
  EXPECT_EQ(u.status_code, 503);
  EXPECT_EQ(u.content, "body");
  EXPECT_EQ(u.until, 12.5);
}

TEST(ErrorsTest, RethrowWithContextKeepsClassAndFields) {
  try {
    try {
      throw ZorvServiceError("boom", 500, "body");
    } catch (...) {
      rethrow_with_context("Failed to connect");
    }
  } catch (const ZorvServiceError& e) {
    EXPECT_STREQ(e.what(), "Zorv service error: Failed to connect: boom");
    EXPECT_EQ(e.status_code, 500);
  }
  try {
    try {
      OSError::raise(2, "/x");
    } catch (...) {
      rethrow_with_context("Failed to mount");
    }
  } catch (const OSError& e) {
    EXPECT_EQ(e.error_number(), 2);
    EXPECT_STREQ(e.what(), "[Errno 2] Failed to mount: No such file or directory: '/x'");
  }
}

// Where a catch block wrapped the inner text into a RuntimeError or ValueError
// of its own, the helper gives the same text and keeps the inner class.
TEST(ErrorsTest, RethrowWithContextKeepsTextOfPlainKinds) {
  struct Case {
    std::exception_ptr inner;
    const char* class_name;
  };
  const Case cases[] = {
      {std::make_exception_ptr(RuntimeError("exit 32")), "RuntimeError"},
      {std::make_exception_ptr(CommandNotFoundException("Command 'mount' not found in PATH")),
       "CommandNotFoundException"},
      {std::make_exception_ptr(NotImplementedError("not here")), "NotImplementedError"},
      {std::make_exception_ptr(ValueError("bad literal")), "ValueError"},
      {std::make_exception_ptr(CanceledException("Canceled")), "CanceledException"},
      {std::make_exception_ptr(std::runtime_error("plain")), "RuntimeError"},
  };
  for (const auto& c : cases) {
    std::string inner_text;
    try {
      std::rethrow_exception(c.inner);
    } catch (const std::exception& e) {
      inner_text = e.what();
    }
    SCOPED_TRACE(inner_text);
    try {
      try {
        std::rethrow_exception(c.inner);
      } catch (...) {
        rethrow_with_context("Failed to mount '//srv/share'");
      }
    } catch (const Exception& e) {
      EXPECT_STREQ(e.class_name(), c.class_name);
      EXPECT_EQ(std::string(e.what()), "Failed to mount '//srv/share': " + inner_text);
    }
  }
}

}  // namespace
}  // namespace zorv
