/*
 * Checks how a caught exception becomes a message for the user, a status code or a call to a
 * handler. The functions under test work on the exception currently being handled, so they are
 * called from inside catch blocks. Handlers and failure descriptions are installed by scope
 * objects and go back to the previous ones when the scope ends. A CallbackErrorContext keeps those
 * in force when it was made and uses them when a callback runs later.
 */
#include "core/ErrorHandling.h"
#include "core/Errors.h"
#include "tests/core/core_test_support.h"

#include <boost/lexical_cast.hpp>

namespace {

using ErrorHandlingTest = FixtureBundleTest;

// Throws through the given function and returns the description made while the exception is still
// current. A function that does not throw fails the test and yields an empty description.
template <class Throw>
ErrorDescription Describe(Throw&& thrower) {
  ErrorReportSuppressor quiet;
  try {
    thrower();
  } catch (...) {
    ErrorDescription d;
    // Run inside StderrLines to keep the log text out of the test output; the description comes
    // back through d because StderrLines returns only the lines.
    StderrLines([&] { d = DescribeCurrentException(); });
    return d;
  }
  ADD_FAILURE() << "nothing thrown";
  return {};
}

TEST_F(ErrorHandlingTest, DescriptionsByKindOfException) {
  {
    // Replaces the first half of the sentence. The block ends before the next case, which
    // therefore shows the default wording again.
    FailureDescriptionScope scope(FailureDescription("Preferences could not be saved"));
    auto d = Describe([] { throw OSError(-34); });
    EXPECT_EQ(d.text, "Preferences could not be saved because an error has occurred.");
    EXPECT_EQ(d.detail, "System error -34.");
  }
  auto port = Describe([] { throw Error("the port number is invalid", "Ports are 1 to 65535."); });
  EXPECT_EQ(port.text, "The action could not be completed because the port number is invalid.");
  EXPECT_EQ(port.detail, "Ports are 1 to 65535.");

  auto runtime = Describe([] { throw std::runtime_error("X"); });
  EXPECT_EQ(runtime.text, "The action could not be completed because an error has occurred.");
  EXPECT_EQ(runtime.detail, "X");

  // This message has an entry in the fixture bundle's table, which supplies the reason; X above
  // has none, so it gets the general wording and appears as the detail.
  auto from_table = Describe([] { throw std::runtime_error("custom failure"); });
  EXPECT_EQ(from_table.text, "The action could not be completed because the custom thing failed.");

  auto number = Describe([] { throw 42; });
  EXPECT_EQ(number.text, "An unknown error has occurred.");
  EXPECT_FALSE(number.detail);

  bool helped = false;
  auto with_help = Describe([&] { throw Error("m", "e", [&] { helped = true; }); });
  // Stops the test here if the action was lost, since calling an empty function would throw.
  ASSERT_TRUE(with_help.help_action);
  with_help.help_action();
  EXPECT_TRUE(helped);
}

TEST_F(ErrorHandlingTest, StatusesOfExceptions) {
  ErrorReportSuppressor quiet;
  // Throws, logs the exception and returns the status chosen for it.
  auto status = [](auto thrower) {
    try {
      thrower();
    } catch (...) {
      SInt32 s = 0;
      auto lines = StderrLines([&] { s = LogCurrentExceptionAndGetStatus(); });
      EXPECT_EQ(lines.size(), 2u);  // the description, twice
      if (lines.size() == 2) {
        EXPECT_EQ(lines[0], lines[1]);
      }
      return s;
    }
    // Reached when nothing was thrown; 0 matches none of the statuses expected below.
    return SInt32(0);
  };
  EXPECT_EQ(status([] { throw std::bad_alloc(); }), -108);
  // A failed lexical_cast gives the same status as a plain runtime_error, while an OSError keeps
  // its own code.
  EXPECT_EQ(status([] { boost::lexical_cast<int>("x"); }), -50);
  EXPECT_EQ(status([] { throw std::logic_error("Assertion (x) failed"); }), 32767);
  EXPECT_EQ(status([] { throw OSError(-43); }), -43);
  EXPECT_EQ(status([] { throw std::runtime_error("r"); }), -50);
}

TEST_F(ErrorHandlingTest, HandlerChainFallsBackToParentAndDefaultRethrows) {
  ErrorReportSuppressor quiet;
  std::vector<std::string> seen;
  // Rethrows to learn which exception it was given, so it works only while one is being handled.
  ErrorHandler outer([&] {
    try {
      throw;
    } catch (const std::exception& e) {
      seen.push_back(std::string("outer:") + e.what());
    }
  });
  {
    ErrorHandlerScope outer_scope(outer);
    // Made while outer is captured: outer is its parent.
    ErrorHandler failing([] { throw std::runtime_error("sheet could not be shown"); });
    ErrorHandlerScope inner_scope(failing);
    try {
      throw std::runtime_error("first");
    } catch (...) {
      // The inner handler fails while dealing with "first", so its parent is called with the new
      // exception and not the original one.
      ErrorHandler::HandleCurrentException();
    }
  }
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], "outer:sheet could not be shown");

  // With only the default handler, the handler's own exception goes on.
  ErrorHandler throwing([] { throw std::runtime_error("from handler"); });
  ErrorHandlerScope scope(throwing);
  try {
    try {
      throw std::runtime_error("original");
    } catch (...) {
      // No parent other than the default is left, so the handler's exception leaves this call and
      // replaces "original".
      ErrorHandler::HandleCurrentException();
    }
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "from handler");
  }
}

TEST_F(ErrorHandlingTest, ScopesRestoreExactlyAlsoWhenLeftByException) {
  ErrorReportSuppressor quiet;
  int which = 0;
  ErrorHandler a([&] { which = 1; });
  ErrorHandler b([&] { which = 2; });
  ErrorHandlerScope outer(a);
  try {
    CapturedErrorHandlerScope captured(b);
    FailureDescriptionTextScope text("inner");
    // Unwinds three scopes at once: both handler slots and the description must go back to what
    // they were before the try.
    throw 1;
  } catch (int) {
  }
  EXPECT_EQ(GetFailureDescription(), "The action could not be completed");
  // Both slots hold a again: a callback captured now reports through a.
  CallbackErrorContext context;
  // The context was made after the unwinding, so Run reports through whichever handler is now
  // captured; which would become 2 if b were still there.
  EXPECT_FALSE(context.Run([] { throw std::runtime_error("x"); }));
  EXPECT_EQ(which, 1);
}

TEST_F(ErrorHandlingTest, CallbackRunsUnderTheContextOfItsInstallation) {
  ErrorReportSuppressor quiet;
  std::string reported;
  ErrorHandler window([&] { reported = GetFailureDescription(); });
  // Optional, so that it can be made inside the block below and still be used after the block.
  std::optional<CallbackErrorContext> installed;
  {
    CapturedErrorHandlerScope captured(window);
    FailureDescriptionScope description(FailureDescription("The file could not be opened"));
    // The handler and the description are captured at this point.
    installed.emplace();
  }
  EXPECT_TRUE(installed->Run([] {}));
  // Both scopes have ended, yet the handler still runs and sees the description from the
  // installation. The false result tells the caller that the callback threw.
  EXPECT_FALSE(installed->Run([] { throw OSError(-43); }));
  EXPECT_EQ(reported, "The file could not be opened");
  // Run puts the captured description in place only for its own duration.
  EXPECT_EQ(GetFailureDescription(), "The action could not be completed");
}

}  // namespace
