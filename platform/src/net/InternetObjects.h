// WinINet handles: the object behind each HINTERNET, the handle table and the
// transfer worker that runs asynchronous requests on libcurl's multi
// interface and calls the status callbacks.
#pragma once

#include <wininet.h>

#include <curl/curl.h>

#include <memory>
#include <string>
#include <vector>

namespace Platform {
namespace Net {

enum class HandleKind { Internet, Connection, Request };

struct InternetObject {
  HandleKind kind = HandleKind::Internet;
  HINTERNET handle = nullptr;
  DWORD_PTR context = 0;
  std::shared_ptr<InternetObject> parent;
  // Guarded by the table's lock.
  INTERNET_STATUS_CALLBACK callback = nullptr;
  std::vector<HINTERNET> children;
  bool closed = false;
  bool sent = false;

  // Internet handle.
  std::string agent;
  bool async = false;
  // Connection.
  std::string host;
  INTERNET_PORT port = 0;
  // Request.
  std::string verb;
  std::string path;
  std::string referrer;
  DWORD flags = 0;
  std::string headers;
  std::string body;
  // Owned by the thread that runs the transfer.
  CURL* easy = nullptr;
  curl_slist* headerList = nullptr;
  DWORD bytesReceived = 0;

  ~InternetObject();
  InternetObject* Session();
  InternetObject* Connection();
};

using InternetObjectPtr = std::shared_ptr<InternetObject>;

// Handle table ---------------------------------------------------------

HINTERNET AddInternetObject(const InternetObjectPtr& object);
// The open object behind a handle when it is of the kind, else null with
// the last error set.
InternetObjectPtr FindInternetObject(HINTERNET handle, HandleKind kind);
// Removes the handle and all its descendants from the table; the objects
// come back children first. Empty when the handle is not open.
std::vector<InternetObjectPtr> RemoveInternetTree(HINTERNET handle);
INTERNET_STATUS_CALLBACK CallbackOf(const InternetObject& object);
INTERNET_STATUS_CALLBACK SetCallbackOf(InternetObject& object, INTERNET_STATUS_CALLBACK callback);

// Transfers ------------------------------------------------------------

// Prepares the request's easy handle; the WinINet error on failure, else 0.
DWORD PrepareTransfer(InternetObject& request);
// The WinINet error of a finished transfer (0 when it succeeded).
DWORD TransferError(CURLcode code);
// Hands an asynchronous request to the worker.
void StartTransfer(const InternetObjectPtr& request);
// Waits until the callbacks queued so far have returned.
void FlushCallbacks();
// Hands closed objects to the worker, which cancels their transfers and
// reports their closing.
void CloseObjects(const std::vector<InternetObjectPtr>& objects);

}  // namespace Net
}  // namespace Platform
