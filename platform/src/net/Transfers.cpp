// Request transfers over libcurl: one worker thread runs every asynchronous
// request on a multi handle and calls the status callbacks, in order per
// handle, never on the thread that called WinINet.
#include "net/InternetObjects.h"

#include "core/TextLines.h"

#include <platform/net.h>

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>

namespace Platform {
namespace Net {
namespace {

// The system's certificate authorities, one file each under its hash name.
constexpr const char* kSystemCaFolder = "/etc/ssl/certs";

// libcurl's global setup must come before its other calls. Both PrepareTransfer and the Worker
// constructor come through here, possibly on different threads, and call_once lets just one of
// them run it.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Counts the body without keeping it; the total is later reported with RESPONSE_RECEIVED. The full
// size must be returned, because libcurl takes any other number as a write error and ends the
// transfer.
size_t DiscardBody(char*, size_t size, size_t count, void* user) {
  static_cast<InternetObject*>(user)->bytesReceived += static_cast<DWORD>(size * count);
  return size * count;
}

bool HasHeader(const curl_slist* list, const char* name) {
  const size_t length = std::strlen(name);
  for (; list; list = list->next) {
    // The colon test keeps "Accept" from matching "Accept-Language: en". Reading at index length
    // stays inside the string, because the first length characters have just matched.
    if (strncasecmp(list->data, name, length) == 0 && list->data[length] == ':') return true;
  }
  return false;
}

// The header block: lines separated by "\n" or "\r\n"; empty lines skipped.
curl_slist* HeaderList(const std::string& block) {
  // curl_slist_append copies the text and returns the head of the list, hence the reassignment at
  // each step.
  curl_slist* list = nullptr;
  for (const std::string& line : Platform::SplitLines(block))
    if (!line.empty()) list = curl_slist_append(list, line.c_str());
  // WinINet sends no Accept line without accept types and never waits for
  // a 100-continue.
  if (!HasHeader(list, "Accept")) list = curl_slist_append(list, "Accept:");
  // A name with nothing after its colon tells libcurl to leave out the header it would add itself.
  // A line supplied by the caller is found by HasHeader and kept.
  if (!HasHeader(list, "Expect")) list = curl_slist_append(list, "Expect:");
  return list;
}

}  // namespace

// Expects an object of kind Request, and only once per object, since easy and headerList are
// overwritten without being freed. HttpSendRequestA ensures this with its sent flag, and the
// object's destructor frees both.
DWORD PrepareTransfer(InternetObject& request) {
  GlobalInit();
  InternetObject* connection = request.Connection();
  const bool secure = (request.flags & INTERNET_FLAG_SECURE) != 0;
  std::string url = secure ? "https://" : "http://";
  url += connection->host + ":" + std::to_string(connection->port) + request.path;

  CURL* easy = curl_easy_init();
  if (!easy) return ERROR_INTERNET_INTERNAL_ERROR;
  request.easy = easy;
  request.headerList = HeaderList(request.headers);
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  // Keeps libcurl from using signals for timeouts, which do not mix with several threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, 60L);
  // Together with the next option this ends a transfer that stays below 1 byte per second for 30
  // seconds. There is no limit on total time, so a slow but steady download may go on.
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, 30L);
  // libcurl keeps only the pointer to this list, so it has to outlive the transfer; the URL string
  // above was copied.
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, request.headerList);
  const std::string& agent = request.Session()->agent;
  if (!agent.empty()) curl_easy_setopt(easy, CURLOPT_USERAGENT, agent.c_str());
  if (!request.referrer.empty()) curl_easy_setopt(easy, CURLOPT_REFERER, request.referrer.c_str());
  if (!(request.flags & INTERNET_FLAG_KEEP_CONNECTION)) curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, DiscardBody);
  // A raw pointer: the request must stay alive while the transfer runs. The worker's running_ map
  // holds a reference for asynchronous requests, the caller's shared pointer for synchronous ones.
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &request);

  if (request.verb == "POST") {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    // With an explicit size, a body containing zero bytes is sent whole. The data is not copied by
    // libcurl, so request.body must stay unchanged until the transfer ends.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
  } else if (request.verb == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (request.verb != "GET") {
    // Replaces only the method word. Verbs are compared case-sensitively, so "get" also comes this
    // way and is sent as written.
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.verb.c_str());
    if (!request.body.empty()) {
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size()));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
    }
  }

  if (secure) {
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 makes libcurl check that the certificate was issued for the host being
    // contacted.
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    // Besides the system's authorities, those of the extra CA file.
    const char* extra = std::getenv(kExtraCaFileVariable);
    if (extra && *extra) {
      // CAINFO replaces libcurl's default bundle, so the system folder is named as well to keep
      // its authorities accepted.
      curl_easy_setopt(easy, CURLOPT_CAINFO, extra);
      curl_easy_setopt(easy, CURLOPT_CAPATH, kSystemCaFolder);
    }
  }
  return 0;
}

// Used for synchronous and asynchronous requests alike, so both report the same errors. An HTTP
// status such as 404 is still CURLE_OK, because PrepareTransfer does not ask libcurl to fail on
// it, and yields 0.
DWORD TransferError(CURLcode code) {
  switch (code) {
    case CURLE_OK: return 0;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL: return ERROR_INTERNET_INVALID_URL;
    case CURLE_COULDNT_RESOLVE_HOST: return ERROR_INTERNET_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT: return ERROR_INTERNET_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT: return ERROR_INTERNET_TIMEOUT;
    case CURLE_PEER_FAILED_VERIFICATION: return ERROR_INTERNET_INVALID_CA;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE: return ERROR_INTERNET_SECURITY_CHANNEL_ERROR;
    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY: return ERROR_HTTP_INVALID_SERVER_RESPONSE;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR: return ERROR_INTERNET_CONNECTION_RESET;
    case CURLE_ABORTED_BY_CALLBACK: return ERROR_INTERNET_OPERATION_CANCELLED;
    default: return ERROR_INTERNET_INTERNAL_ERROR;
  }
}

namespace {

// One pending status callback. The shared pointer keeps the object alive until delivery, even
// after its handle has left the table.
struct Event {
  InternetObjectPtr object;
  DWORD status;
  DWORD_PTR result;  // REQUEST_COMPLETE
  DWORD error;       // REQUEST_COMPLETE
  DWORD count;       // REQUEST_SENT, RESPONSE_RECEIVED
};

void Deliver(const Event& event) {
  // Looked up at delivery, so replacing or clearing the callback also affects events already
  // queued. CallbackOf has released the table's lock by the time the callback runs, so the
  // callback may itself call WinINet functions.
  INTERNET_STATUS_CALLBACK callback = CallbackOf(*event.object);
  if (!callback || callback == INTERNET_INVALID_STATUS_CALLBACK) return;
  HINTERNET handle = event.object->handle;
  DWORD count = event.count;
  // The callback receives the address of this local, valid only until it returns.
  INTERNET_ASYNC_RESULT result{event.result, event.error};
  switch (event.status) {
    case INTERNET_STATUS_REQUEST_COMPLETE:
      callback(handle, event.object->context, event.status, &result, sizeof(result));
      break;
    case INTERNET_STATUS_REQUEST_SENT:
    case INTERNET_STATUS_RESPONSE_RECEIVED:
      callback(handle, event.object->context, event.status, &count, sizeof(count));
      break;
    case INTERNET_STATUS_HANDLE_CLOSING:
      callback(handle, event.object->context, event.status, &handle, sizeof(handle));
      break;
    default:
      callback(handle, event.object->context, event.status, nullptr, 0);
      break;
  }
}

// Other threads only append commands under lock_ and wake the worker; Run alone takes them out,
// drives the multi handle and delivers the events. Each round handles commands, then transfers,
// then callbacks, then flush markers, and Flush relies on that order.
class Worker {
 public:
  static Worker& Instance() {
    static Worker worker;
    return worker;
  }

  void Post(bool start, const InternetObjectPtr& object) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      commands_.push_back({start, object, nullptr});
    }
    // Ends a running curl_multi_poll, or makes the next one return at once, so a command does not
    // wait out the poll's 1000 ms.
    curl_multi_wakeup(multi_);
  }

  // Waits until every callback queued before this call has returned.
  void Flush() {
    // Only the worker thread fulfils markers, so a flush from inside a callback would wait for
    // itself forever.
    if (std::this_thread::get_id() == thread_.get_id()) return;
    auto marker = std::make_shared<std::promise<void>>();
    std::future<void> done = marker->get_future();
    {
      std::lock_guard<std::mutex> guard(lock_);
      commands_.push_back({false, nullptr, marker});
    }
    curl_multi_wakeup(multi_);
    done.wait();
  }

 private:
  struct Command {
    bool start;  // else close
    InternetObjectPtr object;
    std::shared_ptr<std::promise<void>> marker;  // a flush instead
  };

  Worker() {
    GlobalInit();
    multi_ = curl_multi_init();
    // Started in the body and not in an initializer, because thread_ is declared before the lock,
    // queue and flag that Run uses; here they have all been constructed.
    thread_ = std::thread([this] { Run(); });
  }

  // At process exit: pending transfers are dropped without callbacks.
  ~Worker() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      stop_ = true;
    }
    curl_multi_wakeup(multi_);
    // This is the case when a callback ends the process; a thread cannot join itself.
    if (std::this_thread::get_id() == thread_.get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }

  bool Stopping() {
    std::lock_guard<std::mutex> guard(lock_);
    return stop_;
  }

  void Run() {
    std::vector<Event> events;
    while (!Stopping()) {
      std::deque<Command> commands;
      {
        std::lock_guard<std::mutex> guard(lock_);
        // Takes the whole queue at once, so the lock is free while curl and the callbacks run.
        // Commands posted by a callback wait for the next round.
        commands.swap(commands_);
      }
      std::vector<std::shared_ptr<std::promise<void>>> markers;
      for (Command& command : commands) {
        if (command.marker) {
          markers.push_back(command.marker);
        } else if (command.start) {
          Start(command.object, events);
        } else {
          Close(command.object, events);
        }
      }
      int running = 0;
      curl_multi_perform(multi_, &running);
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        // Handle and result are passed by value, because the message is no longer valid once
        // Finish removes the handle.
        if (message->msg == CURLMSG_DONE) Finish(message->easy_handle, message->data.result, events);
      }
      for (const Event& event : events) {
        if (Stopping()) break;
        Deliver(event);
      }
      events.clear();
      // Set after the deliveries, so a returning Flush means that the events of commands queued
      // before it have been dealt with.
      for (auto& marker : markers) marker->set_value();
      if (!Stopping()) curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
  }

  void Start(const InternetObjectPtr& request, std::vector<Event>& events) {
    if (curl_multi_add_handle(multi_, request->easy) != CURLM_OK) {
      // HttpSendRequestA reports only that the request is pending, so this failure has to reach
      // the program through the callback.
      events.push_back({request, INTERNET_STATUS_REQUEST_COMPLETE, FALSE, ERROR_INTERNET_INTERNAL_ERROR, 0});
      return;
    }
    running_[request->easy] = request;
    events.push_back({request, INTERNET_STATUS_SENDING_REQUEST, 0, 0, 0});
  }

  void Finish(CURL* easy, CURLcode code, std::vector<Event>& events) {
    auto it = running_.find(easy);
    if (it == running_.end()) return;
    // Copied before the erase, which drops the map's own reference.
    InternetObjectPtr request = it->second;
    running_.erase(it);
    curl_multi_remove_handle(multi_, easy);
    DWORD error = TransferError(code);
    // A success reports four events in this order, all after the transfer has ended; a failure
    // reports only REQUEST_COMPLETE with its error.
    if (!error) {
      long sent = 0;
      curl_easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &sent);
      events.push_back({request, INTERNET_STATUS_REQUEST_SENT, 0, 0, static_cast<DWORD>(sent)});
      events.push_back({request, INTERNET_STATUS_RECEIVING_RESPONSE, 0, 0, 0});
      events.push_back({request, INTERNET_STATUS_RESPONSE_RECEIVED, 0, 0, request->bytesReceived});
    }
    events.push_back({request, INTERNET_STATUS_REQUEST_COMPLETE, error ? 0u : 1u, error, 0});
  }

  // A transfer still running is cancelled and completed with an error first, so HANDLE_CLOSING
  // comes after it. Objects with no running transfer, such as sessions and connections, get only
  // HANDLE_CLOSING.
  void Close(const InternetObjectPtr& object, std::vector<Event>& events) {
    auto it = object->easy ? running_.find(object->easy) : running_.end();
    if (it != running_.end()) {
      running_.erase(it);
      curl_multi_remove_handle(multi_, object->easy);
      events.push_back({object, INTERNET_STATUS_REQUEST_COMPLETE, FALSE, ERROR_INTERNET_OPERATION_CANCELLED, 0});
    }
    events.push_back({object, INTERNET_STATUS_HANDLE_CLOSING, 0, 0, 0});
  }

  CURLM* multi_ = nullptr;
  std::thread thread_;
  std::mutex lock_;
  std::deque<Command> commands_;
  bool stop_ = false;
  std::map<CURL*, InternetObjectPtr> running_;  // worker thread only
};

}  // namespace

void StartTransfer(const InternetObjectPtr& request) { Worker::Instance().Post(true, request); }

void FlushCallbacks() { Worker::Instance().Flush(); }

void CloseObjects(const std::vector<InternetObjectPtr>& objects) {
  // The queue keeps this order, so children report their closing before their parents.
  for (const InternetObjectPtr& object : objects) Worker::Instance().Post(false, object);
}

}  // namespace Net
}  // namespace Platform
