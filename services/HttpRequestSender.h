// Fire-and-forget HTTP requests through WinINet in asynchronous mode: one
// internet handle and one connection for the sender's life, one request per
// send, closed by the status callback when it completes.
#pragma once

#include <windows.h>
#include <wininet.h>

#include <optional>
#include <string>

class HttpRequestSender {
 public:
  explicit HttpRequestSender(const char* userAgent);
  // Leaves the handles open so that requests in flight complete.
  ~HttpRequestSender() = default;
  HttpRequestSender(const HttpRequestSender&) = delete;
  HttpRequestSender& operator=(const HttpRequestSender&) = delete;

  // Opens what is missing and starts the request; true only when it
  // completed at once (a pending request gives false).
  bool Send(const char* verb, const char* objectPath, const char* body, const char* referrer);
  bool Post(const char* objectPath);
  bool Get(const char* objectPath, const char* referrer);
  bool Head(const char* objectPath, const char* referrer);
  bool Open(const char* userAgent);
  bool Connect();
  // Replaces the header block by a copy of text (none for null).
  void SetHeaders(const char* text);
  // Closing the connection closes the requests in flight on it.
  void CloseConnection();
  void CloseAll();

  DWORD GetLastErrorCode() const { return m_dwLastError; }

  static void CALLBACK StatusCallback(HINTERNET hInternet, DWORD_PTR dwContext, DWORD dwInternetStatus,
                                      LPVOID lpvStatusInformation, DWORD dwStatusInformationLength);

 private:
  HINTERNET m_hInternet = nullptr;
  HINTERNET m_hConnection = nullptr;
  DWORD m_dwLastError = 0;
  bool m_bSecure = true;
  std::string m_strHost;
  INTERNET_PORT m_nPort = INTERNET_DEFAULT_HTTPS_PORT;
  std::optional<std::string> m_strHeaders;
  std::string m_strUserAgent;
};
