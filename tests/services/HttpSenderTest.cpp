// The HTTP request sender: handle reuse, closing by the callback, failures
// and requests that outlive the sender.
#include "HttpRequestSender.h"

#include "OutboundTestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Runs HttpRequestSender against a loopback server and judges it from three sides: the requests
// the server received, the internet handles the platform counts, and the lines the status callback
// prints to standard output, which CountOf counts. Requests run asynchronously, so the tests wait
// for a state before they check it. An idle sender holds two handles, the internet handle and the
// connection; request handles come on top until the callback closes them, and CloseAll brings the
// number down to zero. The fixture notes the handle counts before each test, and the tests compare
// differences from there.
size_t CountOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

class HttpSenderTest : public ::testing::Test {
 protected:
  // The baseline is needed because handles may be left from an earlier test:
  // RequestsOutliveTheSenderThatStartedThem ends with two still open.
  void SetUp() override {
    OutboundTest::TrustTestCa();
    UseHost("127.0.0.1:" + std::to_string(server_.Port()));
    openBefore_ = Platform::InternetHandlesOpen();
    createdBefore_ = Platform::InternetHandlesCreated();
  }
  // Stores the host as a registry setting. The tests that need another host call this before they
  // make their sender.
  void UseHost(const std::string& host) { OutboundTest::SetSetting(ANALYTICS_HOST_VALUE, host); }
  // Waits until only the given number of this test's handles stay open.
  bool WaitForOpenHandles(size_t count) {
    // Handles close on the callback's side at a time the test can't know, so the count is polled
    // instead of read once.
    return OutboundTest::WaitUntil([&] { return Platform::InternetHandlesOpen() == openBefore_ + count; });
  }
  Platform::InternetHandleCounts Created() {
    Platform::InternetHandleCounts now = Platform::InternetHandlesCreated();
    return {now.internets - createdBefore_.internets, now.connections - createdBefore_.connections,
            now.requests - createdBefore_.requests};
  }

  TestServers::TestHttpServer server_;
  size_t openBefore_ = 0;
  Platform::InternetHandleCounts createdBefore_;
};

TEST_F(HttpSenderTest, TwoSendsShareOneConnectionAndEachRequestIsClosedByItsCallback) {
  // Capturing starts before the first request, so no completion line can slip past it.
  testing::internal::CaptureStdout();
  HttpRequestSender sender("SenderTest/1.0");
  // False together with ERROR_IO_PENDING means the request was started and will finish through the
  // callback.
  EXPECT_FALSE(sender.Post("/one"));
  EXPECT_EQ(sender.GetLastErrorCode(), static_cast<DWORD>(ERROR_IO_PENDING));
  EXPECT_FALSE(sender.Send("POST", "/two", "body text", "Elsewhere"));
  EXPECT_TRUE(server_.WaitForRequests(2));
  // Two handles left means that both request handles are closed while the internet handle and the
  // connection stay for reuse.
  EXPECT_TRUE(WaitForOpenHandles(2));
  // Callbacks may still be about to print, so they are drained before the captured output is
  // taken.
  Platform::FlushInternetCallbacks();
  std::string output = testing::internal::GetCapturedStdout();
  // The line ends with the request's body. Post sent none, so the line break follows the blank
  // directly, and the "body text" line can't match here.
  EXPECT_EQ(CountOf(output, "Status: Request complete: \n"), 1u) << output;
  EXPECT_EQ(CountOf(output, "Status: Request complete: body text\n"), 1u) << output;

  Platform::InternetHandleCounts created = Created();
  EXPECT_EQ(created.internets, 1u);
  EXPECT_EQ(created.connections, 1u);
  EXPECT_EQ(created.requests, 2u);
  sender.CloseAll();
  EXPECT_TRUE(WaitForOpenHandles(0));
  std::vector<TestServers::HttpRequest> requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& request : requests) {
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.Header("User-Agent"), "SenderTest/1.0");
    EXPECT_EQ(request.Header("Content-Type"), "text/plain; charset=UTF-8");
    // The two requests may arrive in either order, so each is recognised by its target.
    const bool second = request.target == "/two";
    EXPECT_EQ(request.body, second ? "body text" : "");
    // Post was given no referrer, and "Application" is what it sends then.
    EXPECT_EQ(request.Header("Referer"), second ? "Elsewhere" : "Application");
  }
}

TEST_F(HttpSenderTest, GetHeadAndReplacedHeaders) {
  HttpRequestSender sender("SenderTest/1.0");
  // The headers given here take the place of the default ones: the GET carries X-Only but no
  // Content-Type.
  sender.SetHeaders("X-Only: this\n");
  sender.Get("/get", "RefGet");
  // Null means no extra headers; it does not bring the default Content-Type back, as the HEAD
  // request shows.
  sender.SetHeaders(nullptr);
  sender.Head("/head", "RefHead");
  ASSERT_TRUE(server_.WaitForRequests(2));
  EXPECT_TRUE(WaitForOpenHandles(2));
  for (const auto& request : server_.Requests()) {
    const bool get = request.target == "/get";
    EXPECT_EQ(request.method, get ? "GET" : "HEAD");
    EXPECT_EQ(request.Header("Referer"), get ? "RefGet" : "RefHead");
    EXPECT_EQ(request.HasHeader("X-Only"), get);
    EXPECT_FALSE(request.HasHeader("Content-Type"));
  }
  sender.CloseAll();
}

TEST_F(HttpSenderTest, NoListenerCompletesWithAnErrorThroughTheCallback) {
  UseHost("127.0.0.1:" + std::to_string(OutboundTest::ClosedPort()));
  testing::internal::CaptureStdout();
  HttpRequestSender sender("SenderTest/1.0");
  EXPECT_FALSE(sender.Post("/nowhere"));
  // The failed request is closed by the callback just like a successful one, which leaves the two
  // lasting handles.
  EXPECT_TRUE(WaitForOpenHandles(2));
  sender.CloseAll();
  EXPECT_TRUE(WaitForOpenHandles(0));
  Platform::FlushInternetCallbacks();
  // A failure prints the same completion line as a success, and prints it once.
  EXPECT_EQ(CountOf(testing::internal::GetCapturedStdout(), "Status: Request complete: \n"), 1u);
}

TEST_F(HttpSenderTest, CloseAllCancelsRequestsInFlightAndFreesTheirContexts) {
  // This socket listens but never accepts or answers. The system still completes the connections,
  // so the requests stay in flight until they are cancelled.
  int silent = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  listen(silent, 16);
  // The port was zero at bind, so the system chose a free one; getsockname writes it into address.
  socklen_t length = sizeof(address);
  getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length);
  UseHost("127.0.0.1:" + std::to_string(ntohs(address.sin_port)));

  testing::internal::CaptureStdout();
  {
    HttpRequestSender sender("SenderTest/1.0");
    for (int i = 0; i < 5; ++i) sender.Send("POST", "/stuck", "stuck", "Application");
    // Seven is the internet handle, the connection and five unfinished requests.
    EXPECT_EQ(Platform::InternetHandlesOpen(), openBefore_ + 7);
    sender.CloseAll();
    // Waiting inside the block shows that CloseAll itself closes the handles, before the
    // destructor has run.
    EXPECT_TRUE(WaitForOpenHandles(0));
  }
  Platform::FlushInternetCallbacks();
  // Each cancelled request reports its completion once.
  std::string output = testing::internal::GetCapturedStdout();
  EXPECT_EQ(CountOf(output, "Status: Request complete: stuck\n"), 5u);
  close(silent);
}

TEST_F(HttpSenderTest, RequestsOutliveTheSenderThatStartedThem) {
  auto sender = std::make_unique<HttpRequestSender>("SenderTest/1.0");
  // The target is a temporary string that is gone once Send returns, while the request is still
  // running.
  for (int i = 0; i < 100; ++i) sender->Send("POST", ("/hit?" + std::to_string(i)).c_str(), "", "Application");
  // Destroys the sender without CloseAll, so the requests still under way must finish without it.
  sender.reset();
  EXPECT_TRUE(server_.WaitForRequests(100));
  // The internet handle and the connection stay; every request closed.
  EXPECT_TRUE(WaitForOpenHandles(2));
  EXPECT_EQ(Created().requests, 100u);
}

TEST(HttpSenderCallbackTest, CookieHistoryPrintsTheSetFlagsInOrder) {
  const struct {
    InternetCookieHistory history;
    const char* expected;
  } cases[] = {
      {{TRUE, TRUE, TRUE, TRUE}, "Cookie Accepted\nCookie Leashed\nCookie Downgraded\nCookie Rejected\n"},
      {{FALSE, TRUE, FALSE, TRUE}, "Cookie Leashed\nCookie Rejected\n"},
      {{FALSE, FALSE, FALSE, FALSE}, ""},
  };
  for (const auto& c : cases) {
    // The callback takes a pointer to non-const data, so the const table entry is copied first.
    InternetCookieHistory history = c.history;
    testing::internal::CaptureStdout();
    HttpRequestSender::StatusCallback(nullptr, 0, INTERNET_STATUS_COOKIE_HISTORY, &history, sizeof(history));
    // A status without a message of its own must add nothing to the captured text.
    HttpRequestSender::StatusCallback(nullptr, 0, INTERNET_STATUS_SENDING_REQUEST, nullptr, 0);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.expected);
  }
}

TEST_F(HttpSenderTest, ProcessExitsCleanlyWithRequestsPending) {
  // The threadsafe style starts the test program afresh for the child instead of just forking a
  // process that already has the server running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child exits with ten requests unanswered and its sender never deleted. Exit code 0 shows
  // that neither the clean-up at exit nor a late callback brought the process down.
  EXPECT_EXIT(
      {
        int silent = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        listen(silent, 16);
        socklen_t length = sizeof(address);
        getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length);
        UseHost("127.0.0.1:" + std::to_string(ntohs(address.sin_port)));
        HttpRequestSender* sender = new HttpRequestSender("SenderTest/1.0");
        for (int i = 0; i < 10; ++i) sender->Post("/pending");
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
