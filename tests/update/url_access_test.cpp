// The HTTP client against a real HTTPS server: bodies with and without a
// length, redirects, refused redirects to http, statuses, authentication,
// the body limit, a stalled server and a cancelled request.
#include "update/URLAccess.h"

#include "tests/support/Ports.h"
#include "tests/update/UpdatePeer.h"
#include "tests/update/UpdateTestSupport.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

using Utilities::URLAccess;

class HTTPClient : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(peer_.Available()) << peer_.Why();
    URLAccess::SetTrustedCertificates(peer_.CertificateAuthority());
  }
  void TearDown() override {
    URLAccess::SetTrustedCertificates("");
    URLAccess::SetSilenceLimit(URLAccess::kDefaultSilenceLimit);
    URLAccess::SetOverallLimit(URLAccess::kDefaultOverallLimit);
  }

  // One request's outcome.
  struct Outcome {
    std::optional<std::string> body;
    std::vector<unsigned long> progress;
    int authenticate_calls = 0;
    FailureRecord failures;
    bool Ended() const { return body.has_value() || !failures.types.empty(); }
  };

  // Starts a GET of the path; the authenticate callback answers with the
  // credentials of the list, one set per call (none left: nothing).
  std::unique_ptr<Outcome> Get(const std::string& path, bool with_progress = true,
                               std::vector<std::pair<std::string, std::string>> credentials = {}) {
    auto outcome = std::make_unique<Outcome>();
    Outcome* o = outcome.get();
    ErrorHandlerScope scope(o->failures.Handler());
    URLAccess request(peer_.Base() + path);
    request.SetUserAgent("Quolt M (10.4; EN)");
    auto remaining = std::make_shared<std::vector<std::pair<std::string, std::string>>>(std::move(credentials));
    URLAccess::AuthenticateFunction authenticate = [o, remaining](URLAccess::Continuation retry) {
      ++o->authenticate_calls;
      if (remaining->empty()) return;
      auto [user, password] = remaining->front();
      remaining->erase(remaining->begin());
      retry(user, password);
    };
    request.Start(
        [o](std::optional<URLAccess::Body> body) {
          o->body = body ? std::string(body->begin(), body->end()) : std::string("(none)");
        },
        with_progress ? URLAccess::ProgressFunction([o](unsigned long percent) { o->progress.push_back(percent); })
                      : URLAccess::ProgressFunction(),
        authenticate);
    requests_.push_back(request);
    return outcome;
  }

  static std::string Pattern(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = char('a' + (i * 7 + i / 13) % 26);
    return bytes;
  }

  UpdatePeer peer_;
  std::vector<URLAccess> requests_;
};

TEST_F(HTTPClient, BodiesArriveWholeWithProgressOnlyWhenTheLengthIsKnown) {
  const std::string body = Pattern(100000);
  peer_.Put("with-length.bin", body);
  peer_.Put("without-length.bin", body);
  peer_.Put("without-length.bin.nolength", "");
  peer_.Put("moved.bin.location", peer_.Base() + "/with-length.bin");
  peer_.Put("empty.bin", "");

  auto with_length = Get("/with-length.bin");
  auto without_length = Get("/without-length.bin");
  auto moved = Get("/moved.bin", false);
  auto empty = Get("/empty.bin");
  ASSERT_TRUE(RunLoopUntil(
      [&] { return with_length->Ended() && without_length->Ended() && moved->Ended() && empty->Ended(); }));

  ASSERT_TRUE(with_length->body) << with_length->failures.types.size();
  EXPECT_EQ(*with_length->body, body);
  ASSERT_FALSE(with_length->progress.empty());
  EXPECT_EQ(with_length->progress.back(), 100u);
  EXPECT_TRUE(std::is_sorted(with_length->progress.begin(), with_length->progress.end()));

  ASSERT_TRUE(without_length->body);
  EXPECT_EQ(*without_length->body, body);
  EXPECT_TRUE(without_length->progress.empty());

  // The redirect is followed; the body is the final response's.
  ASSERT_TRUE(moved->body);
  EXPECT_EQ(*moved->body, body);
  EXPECT_EQ(peer_.Requests("/moved.bin"), 1);

  ASSERT_TRUE(empty->body);
  EXPECT_EQ(*empty->body, "");

  // HTTP/1.0 and the caller's User-Agent, as the server saw them.
  EXPECT_NE(peer_.Log().find("GET /with-length.bin | Quolt M (10.4; EN) | -"), std::string::npos) << peer_.Log();
}

TEST_F(HTTPClient, FailuresAreReportedOnceAndA404WritesNoErrorReport) {
  peer_.Put("to-http.bin.location", "http://127.0.0.1:" + std::to_string(peer_.Port()) + "/plain.bin");
  peer_.Put("plain.bin", "never fetched in the clear");
  peer_.Put("broken.bin.status", "500");
  peer_.Put("big.bin", Pattern(2 << 20));
  peer_.Put("limit.bin", Pattern(URLAccess::kBodyLimit));
  struct Case {
    const char* path;
    std::string failure;  // empty: a body
    bool report;
  };
  const Case cases[] = {
      {"/missing.bin", "Mac OS 404", false},
      {"/broken.bin", "Mac OS 500", true},
      {"/to-http.bin", "CFStream domain 4 -5", true},
      {"/big.bin", "POSIX 27", true},  // EFBIG
      {"/limit.bin", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    StderrCapture errors;
    auto outcome = Get(c.path);
    ASSERT_TRUE(RunLoopUntil([&] { return outcome->Ended(); }));
    // Nothing more arrives after the outcome.
    QCoreApplication::processEvents();
    const std::string reports = errors.Text();
    errors.Restore();
    if (c.failure.empty()) {
      ASSERT_TRUE(outcome->body);
      EXPECT_EQ(outcome->body->size(), URLAccess::kBodyLimit);
      continue;
    }
    EXPECT_FALSE(outcome->body);
    ASSERT_EQ(outcome->failures.types.size(), 1u);
    EXPECT_EQ(outcome->failures.types[0], c.failure);
    EXPECT_EQ(reports.find("BEGIN QUOLT ERROR") != std::string::npos, c.report) << reports;
  }
  EXPECT_EQ(peer_.Requests("/plain.bin"), 0) << "a redirect to http was followed";
}

TEST_F(HTTPClient, ASilentServerFailsTheRequestAfterTheSilenceLimit) {
  URLAccess::SetSilenceLimit(2);
  peer_.Put("stalled.bin", Pattern(50000));
  peer_.Put("stalled.bin.stall", "");
  auto outcome = Get("/stalled.bin");
  ASSERT_TRUE(RunLoopUntil([&] { return outcome->Ended(); }, 30000));
  EXPECT_FALSE(outcome->body);
  ASSERT_EQ(outcome->failures.types.size(), 1u);
  EXPECT_EQ(outcome->failures.types[0], "POSIX 110");  // ETIMEDOUT
}

// However long a server may stay silent, the whole request ends at the
// overall limit: a server that sends a byte now and then never trips the
// silence limit, and this one, allowed more silence than the overall
// limit, shows that the overall limit holds by itself.
TEST_F(HTTPClient, ARequestEndsAtTheOverallLimitWhateverTheSilenceLimit) {
  URLAccess::SetSilenceLimit(600);
  URLAccess::SetOverallLimit(3);
  peer_.Put("slow.bin", Pattern(50000));
  peer_.Put("slow.bin.stall", "");
  auto outcome = Get("/slow.bin");
  ASSERT_TRUE(RunLoopUntil([&] { return outcome->Ended(); }, 30000));
  EXPECT_FALSE(outcome->body);
  ASSERT_EQ(outcome->failures.types.size(), 1u);
  EXPECT_EQ(outcome->failures.types[0], "POSIX 110");  // ETIMEDOUT
  EXPECT_EQ(peer_.Requests("/slow.bin"), 1);
}

// A header longer than the client takes is an answer that cannot be read,
// not a shortage of memory.
TEST_F(HTTPClient, AnOverLongHeaderIsAnAnswerThatCannotBeRead) {
  peer_.Put("padded.bin", "body");
  peer_.Put("padded.bin.bigheader", "");
  auto outcome = Get("/padded.bin");
  ASSERT_TRUE(RunLoopUntil([&] { return outcome->Ended(); }, 30000));
  EXPECT_FALSE(outcome->body);
  ASSERT_EQ(outcome->failures.types.size(), 1u);
  EXPECT_EQ(outcome->failures.types[0], "CFStream domain 4 -1");
  ASSERT_EQ(outcome->failures.texts.size(), 1u);
  EXPECT_NE(outcome->failures.texts[0].find("the server's answer could not be read"), std::string::npos)
      << outcome->failures.texts[0];
}

TEST_F(HTTPClient, A401AsksForCredentialsAndAsksAgainWhenTheyAreWrong) {
  peer_.Put("private.bin", "members only");
  peer_.Put("private.bin.auth", "reader:open sesame");

  auto right = Get("/private.bin", true, {{"reader", "open sesame"}});
  ASSERT_TRUE(RunLoopUntil([&] { return right->Ended(); }));
  ASSERT_TRUE(right->body);
  EXPECT_EQ(*right->body, "members only");
  EXPECT_EQ(right->authenticate_calls, 1);

  // Wrong ones: the server refuses, the request starts again without them
  // and asks once more; the second answer is right.
  auto wrong_then_right = Get("/private.bin", true, {{"reader", "wrong"}, {"reader", "open sesame"}});
  ASSERT_TRUE(RunLoopUntil([&] { return wrong_then_right->Ended(); }));
  ASSERT_TRUE(wrong_then_right->body);
  EXPECT_EQ(*wrong_then_right->body, "members only");
  EXPECT_EQ(wrong_then_right->authenticate_calls, 2);

  // Without an authenticate callback a 401 fails like any error.
  FailureRecord failures;
  {
    ErrorHandlerScope scope(failures.Handler());
    URLAccess request(peer_.Base() + "/private.bin");
    request.Start([](std::optional<URLAccess::Body>) { ADD_FAILURE() << "a body without credentials"; }, nullptr,
                  nullptr);
    requests_.push_back(request);
  }
  ASSERT_TRUE(RunLoopUntil([&] { return !failures.types.empty(); }));
  EXPECT_EQ(failures.types.size(), 1u);
}

TEST_F(HTTPClient, ACancelledRequestCallsNothingAfterTheCancel) {
  peer_.Put("small.bin", "small");
  FailureRecord failures;
  ErrorHandlerScope scope(failures.Handler());
  bool cancelled = false;
  int after_cancel = 0;
  // Cancelled at once, and cancelled from the answer of a twin request
  // (whose own body may have been complete by then).
  URLAccess at_once(peer_.Base() + "/small.bin");
  URLAccess twin(peer_.Base() + "/small.bin");
  URLAccess first(peer_.Base() + "/small.bin");
  at_once.Start([&](std::optional<URLAccess::Body>) { ++after_cancel; }, nullptr, nullptr);
  at_once.Cancel();
  twin.Start([&](std::optional<URLAccess::Body>) { after_cancel += cancelled ? 1 : 0; }, nullptr, nullptr);
  bool first_done = false;
  first.Start(
      [&](std::optional<URLAccess::Body>) {
        first_done = true;
        twin.Cancel();
        cancelled = true;
      },
      nullptr, nullptr);
  ASSERT_TRUE(RunLoopUntil([&] { return first_done; }));
  // A last request, started after both, ends after anything still pending.
  bool last_done = false;
  URLAccess last(peer_.Base() + "/small.bin");
  last.Start([&](std::optional<URLAccess::Body>) { last_done = true; }, nullptr, nullptr);
  ASSERT_TRUE(RunLoopUntil([&] { return last_done; }));
  EXPECT_EQ(after_cancel, 0);
  EXPECT_TRUE(failures.types.empty());
}

}  // namespace

namespace {

// Sets an environment variable for the life of the object.
class EnvironmentFor {
 public:
  EnvironmentFor(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~EnvironmentFor() {
    if (saved_)
      setenv(name_, saved_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

TEST_F(HTTPClient, RequestsGoThroughTheEnvironmentsProxyUnlessTheHostIsExempt) {
  peer_.Put("small.bin", "small");
  // A proxy that refuses every connection: a request through it fails.
  testpeers::ClosedPort proxy;
  EnvironmentFor clear_https("https_proxy", "");
  EnvironmentFor clear_https_upper("HTTPS_PROXY", "");
  EnvironmentFor clear_none_upper("NO_PROXY", "");
  EnvironmentFor plain("http_proxy", "http://127.0.0.1:" + std::to_string(proxy.Port()));
  {
    EnvironmentFor none("no_proxy", "");
    auto through_proxy = Get("/small.bin");
    ASSERT_TRUE(RunLoopUntil([&] { return through_proxy->Ended(); }));
    EXPECT_FALSE(through_proxy->body);
    ASSERT_EQ(through_proxy->failures.types.size(), 1u);
    EXPECT_EQ(through_proxy->failures.types[0], "POSIX 111");  // ECONNREFUSED
  }
  EXPECT_EQ(peer_.Requests("/small.bin"), 0);
  EnvironmentFor exempt("no_proxy", "127.0.0.1");
  auto direct = Get("/small.bin");
  ASSERT_TRUE(RunLoopUntil([&] { return direct->Ended(); }));
  ASSERT_TRUE(direct->body);
  EXPECT_EQ(*direct->body, "small");
}

}  // namespace
