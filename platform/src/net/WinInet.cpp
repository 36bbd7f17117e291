// WinINet's functions and its handle table.
#include "net/InternetObjects.h"

#include <windows.h>
#include <platform/net.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

namespace Platform {
namespace Net {
namespace {

// Implements the WinINet calls on a tree of objects: a session from InternetOpenA, connections
// below it, requests below those. This table maps handle values to objects, and its lock also
// guards their callbacks and child lists. HttpSendRequestA prepares a transfer, then runs it on
// the calling thread or, for an asynchronous session, gives it to the worker. InternetCloseHandle
// takes a whole subtree out of the table and passes it to the worker, which reports the closing.
// The three counters only grow, counting handles created and not those open.
struct HandleTable {
  std::mutex lock;
  std::map<HINTERNET, InternetObjectPtr> open;
  uintptr_t next = 0x1000;
  std::atomic<unsigned> internets{0};
  std::atomic<unsigned> connections{0};
  std::atomic<unsigned> requests{0};
};

HandleTable& Table() {
  // Never deleted, so the table can still be used while static objects are being destroyed at
  // exit.
  static HandleTable* table = new HandleTable;
  return *table;
}

// The caller must hold table.lock, which the recursion could not take again. Children are added
// before their parent: a session S with connection C and requests R1 and R2 gives R1, R2, C, S.
void CollectTree(HandleTable& table, HINTERNET handle, std::vector<InternetObjectPtr>& out) {
  auto it = table.open.find(handle);
  if (it == table.open.end()) return;
  InternetObjectPtr object = it->second;
  // The local shared pointer keeps the object alive after the table gives up its reference.
  table.open.erase(it);
  for (HINTERNET child : object->children) CollectTree(table, child, out);
  object->children.clear();
  object->closed = true;
  out.push_back(object);
}

}  // namespace

InternetObject::~InternetObject() {
  // The easy handle goes first because it still points to the header list.
  if (easy) curl_easy_cleanup(easy);
  if (headerList) curl_slist_free_all(headerList);
}

// Climbs from request to connection to session; a session returns itself. Each child owns a
// reference to its parent, so the chain holds even after the handles are closed.
InternetObject* InternetObject::Session() {
  InternetObject* object = this;
  while (object->parent) object = object->parent.get();
  return object;
}

InternetObject* InternetObject::Connection() {
  return kind == HandleKind::Request ? parent.get() : kind == HandleKind::Connection ? this : nullptr;
}

HINTERNET AddInternetObject(const InternetObjectPtr& object) {
  HandleTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  object->handle = reinterpret_cast<HINTERNET>(table.next);
  // Values go up (0x1000, 0x1004 and so on) and are not handed out again, so a closed handle is
  // not found instead of reaching a newer object.
  table.next += 4;
  if (object->parent) {
    // Inherited once, at creation: a callback set on the parent later does not reach children that
    // already exist.
    object->callback = object->parent->callback;
    object->parent->children.push_back(object->handle);
  }
  table.open[object->handle] = object;
  switch (object->kind) {
    case HandleKind::Internet: ++table.internets; break;
    case HandleKind::Connection: ++table.connections; break;
    case HandleKind::Request: ++table.requests; break;
  }
  return object->handle;
}

InternetObjectPtr FindInternetObject(HINTERNET handle, HandleKind kind) {
  HandleTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  auto it = table.open.find(handle);
  if (it == table.open.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (it->second->kind != kind) {
    SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    return nullptr;
  }
  return it->second;
}

std::vector<InternetObjectPtr> RemoveInternetTree(HINTERNET handle) {
  HandleTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  std::vector<InternetObjectPtr> removed;
  CollectTree(table, handle, removed);
  if (!removed.empty()) {
    // CollectTree adds the object it was asked for last, so the top of the subtree is at the back.
    InternetObjectPtr& top = removed.back();
    // Only the top has a parent that stays open, so only that parent's list needs an entry
    // removed; CollectTree has cleared the lists inside the subtree.
    if (top->parent) {
      auto& siblings = top->parent->children;
      for (auto it = siblings.begin(); it != siblings.end(); ++it) {
        if (*it == handle) {
          siblings.erase(it);
          break;
        }
      }
    }
  }
  return removed;
}

INTERNET_STATUS_CALLBACK CallbackOf(const InternetObject& object) {
  // Takes the table's lock, so it must not be called by code that already holds it.
  std::lock_guard<std::mutex> guard(Table().lock);
  return object.callback;
}

INTERNET_STATUS_CALLBACK SetCallbackOf(InternetObject& object, INTERNET_STATUS_CALLBACK callback) {
  std::lock_guard<std::mutex> guard(Table().lock);
  INTERNET_STATUS_CALLBACK previous = object.callback;
  object.callback = callback;
  return previous;
}

}  // namespace Net

InternetHandleCounts InternetHandlesCreated() {
  Net::HandleTable& table = Net::Table();
  return {table.internets.load(), table.connections.load(), table.requests.load()};
}

std::size_t InternetHandlesOpen() {
  Net::HandleTable& table = Net::Table();
  std::lock_guard<std::mutex> guard(table.lock);
  return table.open.size();
}

void FlushInternetCallbacks() { Net::FlushCallbacks(); }

}  // namespace Platform

using Platform::Net::HandleKind;
using Platform::Net::InternetObject;
using Platform::Net::InternetObjectPtr;

namespace {

InternetObjectPtr FindAnyInternetObject(HINTERNET handle) {
  // FindInternetObject accepts a single kind, so each is tried in turn; at most one can match.
  for (HandleKind kind : {HandleKind::Internet, HandleKind::Connection, HandleKind::Request}) {
    if (InternetObjectPtr object = Platform::Net::FindInternetObject(handle, kind)) return object;
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

}  // namespace

extern "C" HINTERNET WINAPI InternetOpenA(LPCSTR lpszAgent, DWORD, LPCSTR, LPCSTR, DWORD dwFlags) {
  auto object = std::make_shared<InternetObject>();
  object->kind = HandleKind::Internet;
  object->agent = lpszAgent ? lpszAgent : "";
  object->async = (dwFlags & INTERNET_FLAG_ASYNC) != 0;
  return Platform::Net::AddInternetObject(object);
}

extern "C" INTERNET_STATUS_CALLBACK WINAPI InternetSetStatusCallback(HINTERNET hInternet,
                                                                    INTERNET_STATUS_CALLBACK lpfnCallback) {
  InternetObjectPtr object = FindAnyInternetObject(hInternet);
  if (!object) return INTERNET_INVALID_STATUS_CALLBACK;
  return Platform::Net::SetCallbackOf(*object, lpfnCallback);
}

extern "C" HINTERNET WINAPI InternetConnectA(HINTERNET hInternet, LPCSTR lpszServerName, INTERNET_PORT nServerPort,
                                             LPCSTR, LPCSTR, DWORD dwService, DWORD, DWORD_PTR dwContext) {
  InternetObjectPtr session = Platform::Net::FindInternetObject(hInternet, HandleKind::Internet);
  if (!session) return nullptr;
  if (!lpszServerName || !*lpszServerName || dwService != INTERNET_SERVICE_HTTP) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto object = std::make_shared<InternetObject>();
  object->kind = HandleKind::Connection;
  object->parent = session;
  object->context = dwContext;
  object->host = lpszServerName;
  // Port 0 selects the standard HTTP port, 80.
  object->port = nServerPort ? nServerPort : INTERNET_DEFAULT_HTTP_PORT;
  return Platform::Net::AddInternetObject(object);
}

extern "C" HINTERNET WINAPI HttpOpenRequestA(HINTERNET hConnect, LPCSTR lpszVerb, LPCSTR lpszObjectName, LPCSTR,
                                             LPCSTR lpszReferrer, LPCSTR*, DWORD dwFlags, DWORD_PTR dwContext) {
  InternetObjectPtr connection = Platform::Net::FindInternetObject(hConnect, HandleKind::Connection);
  if (!connection) return nullptr;
  auto object = std::make_shared<InternetObject>();
  object->kind = HandleKind::Request;
  object->parent = connection;
  object->context = dwContext;
  object->verb = lpszVerb && *lpszVerb ? lpszVerb : "GET";
  object->path = lpszObjectName && *lpszObjectName ? lpszObjectName : "/";
  // PrepareTransfer puts the path straight after the port, so "a/b.txt" has to become "/a/b.txt".
  if (object->path[0] != '/') object->path.insert(0, "/");
  object->referrer = lpszReferrer ? lpszReferrer : "";
  object->flags = dwFlags;
  return Platform::Net::AddInternetObject(object);
}

extern "C" BOOL WINAPI HttpSendRequestA(HINTERNET hRequest, LPCSTR lpszHeaders, DWORD dwHeadersLength,
                                        LPVOID lpOptional, DWORD dwOptionalLength) {
  InternetObjectPtr request = Platform::Net::FindInternetObject(hRequest, HandleKind::Request);
  if (!request) return FALSE;
  // A request object is sent at most once; a second PrepareTransfer would overwrite the easy
  // handle and header list in use.
  if (request->sent) {
    SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    return FALSE;
  }
  request->sent = true;
  if (lpszHeaders) {
    // A length of -1 means the headers end at a zero byte; otherwise exactly that many characters
    // are taken.
    size_t length = dwHeadersLength == static_cast<DWORD>(-1) ? std::strlen(lpszHeaders) : dwHeadersLength;
    request->headers.assign(lpszHeaders, length);
  }
  // Copied, so the caller may release its buffer while an asynchronous transfer is still running.
  if (lpOptional && dwOptionalLength) request->body.assign(static_cast<const char*>(lpOptional), dwOptionalLength);

  if (DWORD error = Platform::Net::PrepareTransfer(*request)) {
    SetLastError(error);
    return FALSE;
  }
  if (request->Session()->async) {
    Platform::Net::StartTransfer(request);
    // FALSE with ERROR_IO_PENDING is WinINet's sign that the request is under way; the outcome
    // arrives with REQUEST_COMPLETE.
    SetLastError(ERROR_IO_PENDING);
    return FALSE;
  }
  // The synchronous path blocks here and sends no status callbacks, since those come only from the
  // worker.
  DWORD error = Platform::Net::TransferError(curl_easy_perform(request->easy));
  if (error) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

extern "C" BOOL WINAPI InternetCloseHandle(HINTERNET hInternet) {
  std::vector<InternetObjectPtr> removed = Platform::Net::RemoveInternetTree(hInternet);
  if (removed.empty()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The worker reports the closing on its own thread, so this function may return before the
  // HANDLE_CLOSING callbacks have run.
  Platform::Net::CloseObjects(removed);
  return TRUE;
}
