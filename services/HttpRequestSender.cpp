/*
 * Sends HTTP requests through WinINet without waiting for their replies. A send first makes sure
 * that the session handle and then the connection handle exist, and hands a heap-allocated context
 * with a copy of the body to the request. Once the request is pending, the status callback owns
 * that context: it closes the request handle and frees the context on completion. The session must
 * have its callback before the connection and the requests are made, because WinINet handles
 * inherit it from their parent.
 */
#include "HttpRequestSender.h"

#include "OutboundSettings.h"

#include <cstdio>

namespace {

// One per request, handed to WinINet as the request's context value and
// freed by the status callback (or by Send when the request fails at once).
struct RequestContext {
  HINTERNET hRequest = nullptr;
  // WinINet reads a pending request's body from this copy, so it must live until completion,
  // whatever the caller does with its own buffer.
  std::optional<std::string> body;
};

}  // namespace

HttpRequestSender::HttpRequestSender(const char* userAgent)
    : m_strHeaders(std::string("Accept-Encoding:gzip, deflate\nContent-Type: text/plain; charset=UTF-8")),
      m_strUserAgent(userAgent ? userAgent : "") {
  std::string host = ReadOutboundSetting(ANALYTICS_HOST_VALUE);
  // m_bSecure already has its in-class value here, so a setting without a port gets 443.
  SplitHostAndPort(host, m_bSecure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT, m_strHost, m_nPort);
  // Covers a missing setting and one that has only a port: ":8080" splits into an empty host and
  // port 8080, which gives localhost:8080.
  if (m_strHost.empty()) m_strHost = "localhost";
}

bool HttpRequestSender::Open(const char* userAgent) {
  // An existing session is kept, so the user agent counts only in the call that creates it.
  if (!m_hInternet) {
    m_hInternet = InternetOpenA(userAgent, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, INTERNET_FLAG_ASYNC);
  }
  if (!m_hInternet) {
    m_dwLastError = GetLastError();
    return false;
  }
  InternetSetStatusCallback(m_hInternet, StatusCallback);
  return true;
}

bool HttpRequestSender::Connect() {
  if (!Open(m_strUserAgent.c_str())) return false;
  if (!m_hConnection) {
    // The connection's context value is the sender, while a request's is its RequestContext; the
    // callback may cast the value only for a request's completion.
    m_hConnection = InternetConnectA(m_hInternet, m_strHost.c_str(), m_nPort, nullptr, nullptr, INTERNET_SERVICE_HTTP,
                                     0, reinterpret_cast<DWORD_PTR>(this));
  }
  if (!m_hConnection) {
    m_dwLastError = GetLastError();
    return false;
  }
  return true;
}

bool HttpRequestSender::Send(const char* verb, const char* objectPath, const char* body, const char* referrer) {
  if (!Connect()) return false;
  auto* context = new RequestContext;
  if (body) context->body = std::string(body);
  DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_KEEP_CONNECTION | INTERNET_FLAG_NO_COOKIES;
  if (m_bSecure) flags |= INTERNET_FLAG_SECURE;
  HINTERNET hRequest = HttpOpenRequestA(m_hConnection, verb, objectPath, nullptr, referrer, nullptr, flags,
                                        reinterpret_cast<DWORD_PTR>(context));
  if (!hRequest) {
    m_dwLastError = GetLastError();
    // No request handle exists that could report this context, so it is freed here.
    delete context;
    return false;
  }
  context->hRequest = hRequest;
  // From here on the callback may free the context at any time.
  LPVOID optional = context->body ? const_cast<char*>(context->body->data()) : nullptr;
  DWORD optionalLength = context->body ? static_cast<DWORD>(context->body->size()) : 0;
  // The length of -1 lets WinINet measure the zero-terminated header block itself.
  if (HttpSendRequestA(hRequest, m_strHeaders ? m_strHeaders->c_str() : nullptr, static_cast<DWORD>(-1), optional,
                       optionalLength)) {
    return true;
  }
  m_dwLastError = GetLastError();
  // ERROR_IO_PENDING is the normal asynchronous start: the callback now owns the context, and
  // freeing it here as well would free it twice. Callers tell a pending request from a failed one
  // by GetLastErrorCode.
  if (m_dwLastError != ERROR_IO_PENDING) {
    InternetCloseHandle(hRequest);
    delete context;
  }
  return false;
}

bool HttpRequestSender::Post(const char* objectPath) { return Send("POST", objectPath, "", "Application"); }

bool HttpRequestSender::Get(const char* objectPath, const char* referrer) {
  return Send("GET", objectPath, nullptr, referrer);
}

bool HttpRequestSender::Head(const char* objectPath, const char* referrer) {
  return Send("HEAD", objectPath, nullptr, referrer);
}

void HttpRequestSender::SetHeaders(const char* text) {
  if (text) {
    m_strHeaders = std::string(text);
  } else {
    m_strHeaders.reset();
  }
}

void HttpRequestSender::CloseConnection() {
  if (m_hConnection) InternetCloseHandle(m_hConnection);
  m_hConnection = nullptr;
}

void HttpRequestSender::CloseAll() {
  CloseConnection();
  if (m_hInternet) InternetCloseHandle(m_hInternet);
  m_hInternet = nullptr;
}

void CALLBACK HttpRequestSender::StatusCallback(HINTERNET, DWORD_PTR dwContext, DWORD dwInternetStatus,
                                                LPVOID lpvStatusInformation, DWORD) {
  switch (dwInternetStatus) {
    case INTERNET_STATUS_REQUEST_COMPLETE: {
      auto* context = reinterpret_cast<RequestContext*>(dwContext);
      // Closing the handle brings further notifications with the same context value; they reach
      // the default case, which must not touch the context.
      InternetCloseHandle(context->hRequest);
      std::printf("Status: Request complete: %s\n", context->body ? context->body->c_str() : "");
      std::fflush(stdout);
      delete context;
      break;
    }
    case INTERNET_STATUS_COOKIE_HISTORY: {
      const auto* history = static_cast<const InternetCookieHistory*>(lpvStatusInformation);
      if (history->fAccepted) std::printf("Cookie Accepted\n");
      if (history->fLeashed) std::printf("Cookie Leashed\n");
      if (history->fDowngraded) std::printf("Cookie Downgraded\n");
      if (history->fRejected) std::printf("Cookie Rejected\n");
      break;
    }
    default:
      break;
  }
}
