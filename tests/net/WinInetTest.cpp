// WinINet over libcurl against loopback servers: handle tree, asynchronous
// completion on the worker thread, certificate checks, cancellation.
#include <windows.h>
#include <wininet.h>
#include <platform/net.h>

#include "TestHttpServer.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <thread>

namespace {

// One status callback as plain values. `result` and `error` stay 0 except for
// INTERNET_STATUS_REQUEST_COMPLETE, so a zero `error` says nothing unless the status is checked
// too.
struct Event {
  HINTERNET handle;
  DWORD_PTR context;
  DWORD status;
  DWORD_PTR result;
  DWORD error;
  std::thread::id thread;
};

// Global because the callback is a plain function without a fixture pointer. The callbacks of an
// asynchronous session run on another thread while the test thread polls, so every access to the
// members goes through `lock`.
struct Recorder {
  std::mutex lock;
  std::vector<Event> events;
  // Handles whose HANDLE_CLOSING has been seen. Looking up an unknown handle inserts it as false,
  // which counts as still open.
  std::map<HINTERNET, bool> closing;
  bool afterClosing = false;
} g_recorder;

// `info` points to an INTERNET_ASYNC_RESULT for REQUEST_COMPLETE, so the cast is made for that
// status alone. The two values are copied at once, as the event outlives the call.
void CALLBACK RecordStatus(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID info, DWORD) {
  Event event{handle, context, status, 0, 0, std::this_thread::get_id()};
  if (status == INTERNET_STATUS_REQUEST_COMPLETE) {
    auto* result = static_cast<INTERNET_ASYNC_RESULT*>(info);
    event.result = result->dwResult;
    event.error = result->dwError;
  }
  std::lock_guard<std::mutex> guard(g_recorder.lock);
  // The check comes before the mark, so the first HANDLE_CLOSING of a handle passes. Any callback
  // after it, a second HANDLE_CLOSING included, sets the flag that TearDown reads.
  if (g_recorder.closing[handle]) g_recorder.afterClosing = true;
  if (status == INTERNET_STATUS_HANDLE_CLOSING) g_recorder.closing[handle] = true;
  g_recorder.events.push_back(event);
}

using TestSupport::WaitUntil;

class WinInetTest : public ::testing::Test {
 protected:
  // The CA file is set again for each test because one test unsets it. The recorder is cleared
  // because a handle value that came back in a later test would otherwise still count as closed.
  void SetUp() override {
    setenv(Platform::kExtraCaFileVariable, TestServers::TestCaFile(), 1);
    std::lock_guard<std::mutex> guard(g_recorder.lock);
    g_recorder.events.clear();
    g_recorder.closing.clear();
    g_recorder.afterClosing = false;
  }
  // Sees the callbacks recorded up to this moment, so a test that wants its closing events covered
  // has to wait for them first.
  void TearDown() override {
    std::lock_guard<std::mutex> guard(g_recorder.lock);
    EXPECT_FALSE(g_recorder.afterClosing) << "a callback came after HANDLE_CLOSING";
  }

  // Returns a copy, so callers can loop over it without holding the lock while the worker thread
  // adds more events.
  std::vector<Event> Events() {
    std::lock_guard<std::mutex> guard(g_recorder.lock);
    return g_recorder.events;
  }
  bool HasEvent(HINTERNET handle, DWORD status) {
    for (const Event& event : Events())
      if (event.handle == handle && event.status == status) return true;
    return false;
  }
  // Waits for the completion and then returns the first one recorded for this request. If the wait
  // fails, the expectation reports it and a zeroed event comes back. Its `error` of 0 looks like
  // success, so the failed wait is the message to trust.
  Event CompletionOf(HINTERNET request) {
    EXPECT_TRUE(WaitUntil([&] { return HasEvent(request, INTERNET_STATUS_REQUEST_COMPLETE); }));
    for (const Event& event : Events())
      if (event.handle == request && event.status == INTERNET_STATUS_REQUEST_COMPLETE) return event;
    return {};
  }

  // An asynchronous session with the recorder, a connection and a request.
  struct Handles {
    HINTERNET internet, connection, request;
  };
  // The connection gets context 7 and the request 42, so a test can tell whose context a callback
  // carries. The default path holds a query and an escaped space to show that the target is sent
  // unchanged. The caller closes the session, which takes the connection and the request with it.
  Handles Open(int port, DWORD flags, const char* verb = "POST", const char* path = "/g/collect?v=2&x=%20") {
    Handles h{};
    h.internet = InternetOpenA("TestAgent/1.0", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, INTERNET_FLAG_ASYNC);
    EXPECT_NE(h.internet, nullptr);
    // The callback is set on the session alone and before the children are made, and the tests
    // still expect events for the connection and the request: children take it over from their
    // parent. Null is the answer for a session that had no callback.
    EXPECT_EQ(InternetSetStatusCallback(h.internet, RecordStatus), nullptr);
    h.connection = InternetConnectA(h.internet, "127.0.0.1", static_cast<INTERNET_PORT>(port), nullptr, nullptr,
                                    INTERNET_SERVICE_HTTP, 0, 7);
    EXPECT_NE(h.connection, nullptr);
    h.request = HttpOpenRequestA(h.connection, verb, path, nullptr, "Application", nullptr,
                                 INTERNET_FLAG_RELOAD | INTERNET_FLAG_KEEP_CONNECTION | INTERNET_FLAG_NO_COOKIES | flags,
                                 42);
    EXPECT_NE(h.request, nullptr);
    return h;
  }
};

TEST_F(WinInetTest, AsynchronousPostCompletesOnTheWorkerThreadWithTheRequestAsSent) {
  TestServers::TestHttpServer server;
  Handles h = Open(server.Port(), INTERNET_FLAG_SECURE);
  // The lines end in a bare \n and not in \r\n, and the values checked below must still come out
  // whole. The length of -1 passed with them means that the string ends at its terminator.
  const char headers[] = "X-One: 1\nContent-Type: text/plain; charset=utf-8\nUser-Agent: Custom\n";
  char body[] = "payload";
  // In an asynchronous session FALSE with ERROR_IO_PENDING means that the request has started. The
  // real outcome comes later with REQUEST_COMPLETE.
  EXPECT_FALSE(HttpSendRequestA(h.request, headers, static_cast<DWORD>(-1), body, 7));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
  body[0] = 'X';  // the data was copied

  Event done = CompletionOf(h.request);
  EXPECT_EQ(done.context, 42u);
  EXPECT_EQ(done.result, 1u);
  EXPECT_EQ(done.error, 0u);
  // The worker's thread id is not known here, so the test rules out its own thread for the events
  // recorded so far.
  for (const Event& event : Events()) EXPECT_NE(event.thread, std::this_thread::get_id());

  // Stops the test when nothing arrived, since the next line takes element 0.
  ASSERT_EQ(server.Requests().size(), 1u);
  TestServers::HttpRequest request = server.Requests()[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/g/collect?v=2&x=%20");
  EXPECT_EQ(request.body, "payload");
  EXPECT_EQ(request.Header("X-One"), "1");
  EXPECT_EQ(request.Header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(request.Header("User-Agent"), "Custom");
  EXPECT_EQ(request.Header("Referer"), "Application");
  EXPECT_FALSE(request.HasHeader("Accept"));

  EXPECT_TRUE(InternetCloseHandle(h.internet));
  // Waits for the session's closing event alone. The two checks after it do not wait, so they also
  // require that the request and the connection reported their closing before the session did.
  EXPECT_TRUE(WaitUntil([&] { return HasEvent(h.internet, INTERNET_STATUS_HANDLE_CLOSING); }));
  EXPECT_TRUE(HasEvent(h.request, INTERNET_STATUS_HANDLE_CLOSING));
  EXPECT_TRUE(HasEvent(h.connection, INTERNET_STATUS_HANDLE_CLOSING));
  // An absolute zero, so a handle left open by an earlier test in the same process would fail here
  // too.
  EXPECT_EQ(Platform::InternetHandlesOpen(), 0u);
}

TEST_F(WinInetTest, SessionAgentAndHeaderLengthAreUsed) {
  TestServers::TestHttpServer server;
  Handles h = Open(server.Port(), INTERNET_FLAG_SECURE, "GET", "/page");
  const char headers[] = "X-Kept: yes\r\nX-Cut: no";
  // 11 is the length of "X-Kept: yes": 7 for the name with its colon, 1 for the space and 3 for
  // the value. The cut falls before the \r\n, so X-Cut must not reach the server.
  HttpSendRequestA(h.request, headers, 11, nullptr, 0);
  EXPECT_EQ(CompletionOf(h.request).error, 0u);
  ASSERT_EQ(server.Requests().size(), 1u);
  TestServers::HttpRequest request = server.Requests()[0];
  EXPECT_EQ(request.method, "GET");
  // The headers passed name no User-Agent, so the one given to InternetOpenA is used. The test
  // above shows the other case, where the header wins.
  EXPECT_EQ(request.Header("User-Agent"), "TestAgent/1.0");
  EXPECT_EQ(request.Header("X-Kept"), "yes");
  EXPECT_FALSE(request.HasHeader("X-Cut"));
  InternetCloseHandle(h.internet);
}

TEST_F(WinInetTest, FailuresCompleteThroughTheCallbackWithWinInetErrors) {
  // A certificate from a CA outside the trusted set, and a port where
  // nothing listens.
  TestServers::TestHttpServer server;
  // Without this variable the server's certificate leads to no trusted CA. It must be gone before
  // the send, and SetUp puts it back for the next test.
  unsetenv(Platform::kExtraCaFileVariable);
  Handles untrusted = Open(server.Port(), INTERNET_FLAG_SECURE);
  HttpSendRequestA(untrusted.request, nullptr, 0, nullptr, 0);
  EXPECT_EQ(CompletionOf(untrusted.request).error, static_cast<DWORD>(ERROR_INTERNET_INVALID_CA));

  Handles refused = Open(TestServers::ClosedPort(), INTERNET_FLAG_SECURE);
  HttpSendRequestA(refused.request, nullptr, 0, nullptr, 0);
  Event done = CompletionOf(refused.request);
  EXPECT_EQ(done.result, 0u);
  EXPECT_EQ(done.error, static_cast<DWORD>(ERROR_INTERNET_CANNOT_CONNECT));
  InternetCloseHandle(untrusted.internet);
  InternetCloseHandle(refused.internet);
}

TEST_F(WinInetTest, ClosingTheParentCancelsARequestInFlight) {
  // A listener that never accepts: the TLS handshake never finishes.
  int silent = socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0, so the system picks a free one at bind and getsockname reads it back into
  // `address`.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  // The kernel completes TCP connections for a listening socket by itself, up to the backlog. The
  // client therefore connects and then waits for a TLS answer that nobody sends.
  listen(silent, 4);
  socklen_t length = sizeof(address);
  getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length);

  // Taken before Open, so the count at the end is checked as a difference and does not depend on
  // other tests.
  const size_t openBefore = Platform::InternetHandlesOpen();
  Handles h = Open(ntohs(address.sin_port), INTERNET_FLAG_SECURE);
  HttpSendRequestA(h.request, nullptr, 0, nullptr, 0);
  // Without this wait the close could come before the worker has begun, and the test would not
  // show that a running request is cancelled.
  EXPECT_TRUE(WaitUntil([&] { return HasEvent(h.request, INTERNET_STATUS_SENDING_REQUEST); }));
  EXPECT_TRUE(InternetCloseHandle(h.connection));
  EXPECT_EQ(CompletionOf(h.request).error, static_cast<DWORD>(ERROR_INTERNET_OPERATION_CANCELLED));
  // The connection's closing event is waited for and the request's is then expected to be there
  // already: a child closes before its parent.
  EXPECT_TRUE(WaitUntil([&] { return HasEvent(h.connection, INTERNET_STATUS_HANDLE_CLOSING); }));
  EXPECT_TRUE(HasEvent(h.request, INTERNET_STATUS_HANDLE_CLOSING));
  // The children went with their parent; the session stays.
  EXPECT_FALSE(InternetCloseHandle(h.request));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  // Open made three handles and closing the connection took two of them, which leaves the session.
  EXPECT_EQ(Platform::InternetHandlesOpen(), openBefore + 1);
  EXPECT_TRUE(InternetCloseHandle(h.internet));
  close(silent);
}

// Passes one session handle to calls that need another kind, then uses it after its close. The
// last error is read right after the call it belongs to, before another call can change it.
TEST_F(WinInetTest, HandlesOfTheWrongKindOrClosedAreRefused) {
  HINTERNET internet = InternetOpenA("A", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, INTERNET_FLAG_ASYNC);
  EXPECT_EQ(HttpOpenRequestA(internet, "GET", "/", nullptr, nullptr, nullptr, 0, 1), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INTERNET_INCORRECT_HANDLE_TYPE));
  EXPECT_EQ(InternetConnectA(internet, "", 80, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 1), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(HttpSendRequestA(internet, nullptr, 0, nullptr, 0));
  EXPECT_TRUE(InternetCloseHandle(internet));
  EXPECT_FALSE(InternetCloseHandle(internet));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  // The failure value differs from null, because null is a valid answer that means no earlier
  // callback.
  EXPECT_EQ(InternetSetStatusCallback(internet, RecordStatus), INTERNET_INVALID_STATUS_CALLBACK);
  EXPECT_FALSE(InternetCloseHandle(nullptr));
}

// Without INTERNET_FLAG_ASYNC the send blocks until the answer is there and returns the outcome
// itself. The server's list can therefore be read at once, with no wait and no callback.
TEST_F(WinInetTest, SynchronousSessionReturnsTheResultDirectly) {
  TestServers::TestHttpServer server(false);
  HINTERNET internet = InternetOpenA("Sync", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  HINTERNET connection = InternetConnectA(internet, "127.0.0.1", static_cast<INTERNET_PORT>(server.Port()), nullptr,
                                          nullptr, INTERNET_SERVICE_HTTP, 0, 0);
  HINTERNET request = HttpOpenRequestA(connection, "HEAD", "/h", nullptr, nullptr, nullptr, 0, 0);
  EXPECT_TRUE(HttpSendRequestA(request, nullptr, 0, nullptr, 0));
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0].method, "HEAD");
  EXPECT_FALSE(HttpSendRequestA(request, nullptr, 0, nullptr, 0));  // sent once
  EXPECT_TRUE(InternetCloseHandle(internet));
}

}  // namespace
