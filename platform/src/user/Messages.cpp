// Per-thread message queues: posted and sent messages, WM_QUIT, WM_PAINT,
// timers, the default window procedure and registered messages.
#include "user/UserInternal.h"

#include "user/MachineState.h"
#include <platform/painting.h>
#include "power/PowerInternal.h"

#include <algorithm>
#include <chrono>

namespace Platform {

#ifndef ERROR_INVALID_WINDOW_HANDLE
#define ERROR_INVALID_WINDOW_HANDLE 1400L
#endif
#define ERROR_TIMEOUT 1460L
#define ERROR_INVALID_THREAD_ID 1444L

// Creates the queue on first use, so a thread needs no set-up before messages reach it. The caller
// holds User().lock.
ThreadQueue& QueueOf(DWORD threadId) { return User().queues[threadId]; }

// The caller holds User().lock, which is not recursive, so GetCursorPos must not take it. All
// threads wait on the one condition variable; notify_all wakes them and each looks at its own
// queue again.
void PostToQueueLocked(DWORD threadId, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  MSG entry{hwnd, message, wParam, lParam, GetTickCount(), {}};
  GetCursorPos(&entry.pt);
  QueueOf(threadId).posted.push_back(entry);
  User().changed.notify_all();
}

namespace {

// With first and last both 0 any message number passes; otherwise the range includes both ends. A
// filter of -1 accepts only messages without a window, and a window filter also accepts messages
// of its children.
bool Matches(const MSG& message, HWND filter, UINT first, UINT last) {
  if (first || last) {
    if (message.message < first || message.message > last) return false;
  }
  if (!filter) return true;
  if (filter == reinterpret_cast<HWND>(-1)) return message.hwnd == nullptr;
  return message.hwnd == filter || IsChild(filter, message.hwnd);
}

// Runs one message sent to this thread by another; false when none waits.
bool HandleOneSent(std::unique_lock<std::mutex>& lock) {
  ThreadQueue& queue = QueueOf(GetCurrentThreadId());
  if (queue.sent.empty()) return false;
  // Copied and removed before the procedure runs: that procedure may itself fetch messages and
  // would otherwise meet this one again.
  SentMessage sent = queue.sent.front();
  queue.sent.pop_front();
  // The window procedure may call functions that take User().lock, so it must run with the lock
  // released.
  lock.unlock();
  const LRESULT value = CallProc(sent.hwnd, sent.message, sent.wParam, sent.lParam);
  lock.lock();
  // Notify sends carry no result holder. For the others, done is set under the lock and the
  // waiting sender is woken.
  if (sent.result) {
    sent.result->value = value;
    sent.result->done = true;
    User().changed.notify_all();
  }
  return true;
}

// Paint and timer messages are made when asked for; caller holds the lock.
bool TakeGenerated(ThreadQueue& queue, MSG* out, HWND filter, UINT first, UINT last, bool remove) {
  const DWORD thread = GetCurrentThreadId();
  for (auto& entry : User().windows) {
    WindowRecord& window = *entry.second;
    // needsPaint is not cleared here, even when remove is set, so the window yields WM_PAINT again
    // for as long as the flag stays set.
    if (window.destroying || window.threadId != thread || !window.needsPaint || !(window.style & WS_VISIBLE)) continue;
    MSG paint{window.handle, WM_PAINT, 0, 0, GetTickCount(), {}};
    if (Matches(paint, filter, first, last)) {
      *out = paint;
      return true;
    }
  }
  const ULONGLONG now = GetTickCount64();
  for (TimerRecord& timer : queue.timers) {
    if (timer.due > now) continue;
    MSG tick{timer.hwnd, WM_TIMER, timer.id, reinterpret_cast<LPARAM>(timer.proc), static_cast<DWORD>(now), {}};
    if (!Matches(tick, filter, first, last)) continue;
    // Counts from now, not from the old due time, so missed ticks merge into one: a 100 ms timer
    // due at 1000 and fetched at 1350 ticks once and is next due at 1450. A peek without removal
    // leaves it due.
    if (remove) timer.due = now + timer.elapse;
    *out = tick;
    return true;
  }
  return false;
}

// The next message for the calling thread; waits for one when `wait`.
bool NextMessage(MSG* out, HWND filter, UINT first, UINT last, bool remove, bool wait) {
  // Sources are tried in a fixed order: sent messages, posted ones, WM_QUIT, paint, then timers.
  // The loop starts over after each wait, so a message sent meanwhile runs first.
  std::unique_lock<std::mutex> lock(User().lock);
  for (;;) {
    while (HandleOneSent(lock)) {
    }
    ThreadQueue& queue = QueueOf(GetCurrentThreadId());
    // Takes the oldest posted message that passes the filter; those that do not match keep their
    // place.
    auto found = std::find_if(queue.posted.begin(), queue.posted.end(),
                              [&](const MSG& message) { return Matches(message, filter, first, last); });
    if (found != queue.posted.end()) {
      *out = *found;
      if (remove) queue.posted.erase(found);
      queue.lastMessageTime = static_cast<LONG>(out->time);
      return true;
    }
    MSG quit{nullptr, WM_QUIT, static_cast<WPARAM>(queue.quitCode), 0, GetTickCount(), {}};
    // WM_QUIT is a flag, not a queue entry, so it comes out only when no posted message matches.
    // The message range can hold it back, but the window filter cannot.
    if (queue.quit && (!(first || last) || (WM_QUIT >= first && WM_QUIT <= last))) {
      *out = quit;
      if (remove) queue.quit = false;
      return true;
    }
    if (TakeGenerated(queue, out, filter, first, last, remove)) return true;
    if (!wait) return false;
    // Timers run on the (possibly test-driven) tick count: look again soon.
    User().changed.wait_for(lock, std::chrono::milliseconds(5));
  }
}

// Delivers a message to a window of another thread of this process and
// waits for the answer (handling messages sent to this thread meanwhile).
bool SendAcrossThreads(const WindowRecord& window, UINT message, WPARAM wParam, LPARAM lParam, DWORD timeout,
                       LRESULT* result) {
  // Shared with the queued entry: after a timeout the sender is gone, yet the target thread can
  // still write its answer here.
  auto answer = std::make_shared<SendResult>();
  std::unique_lock<std::mutex> lock(User().lock);
  QueueOf(window.threadId).sent.push_back(SentMessage{window.handle, message, wParam, lParam, answer});
  User().changed.notify_all();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
  while (!answer->done) {
    // Two threads sending to each other would wait forever if they did not answer incoming
    // messages while waiting.
    if (HandleOneSent(lock)) continue;
    // A window that has gone cannot answer, so the wait ends and the caller sees a failed
    // delivery.
    if (!User().windows.count(window.handle)) break;
    if (timeout == INFINITE) {
      // Wakes every 50 ms at the latest, so the check for a vanished window is repeated even
      // without a notification.
      User().changed.wait_for(lock, std::chrono::milliseconds(50));
    } else if (User().changed.wait_until(lock, deadline) == std::cv_status::timeout && !answer->done) {
      // The entry is not withdrawn from the target's queue, so the message may still be handled
      // after the timeout is reported.
      return false;
    }
  }
  *result = answer->value;
  return answer->done;
}

// Wait blocks until the window procedure has answered; Notify queues the message for another
// thread and returns at once. For a window of the calling thread both call the procedure directly.
enum class SendMode { Wait, Notify };

// Every send path: this thread, another thread, another process, broadcast.
BOOL Deliver(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam, SendMode mode, DWORD timeout, LRESULT* result) {
  *result = 0;
  if (hWnd == HWND_BROADCAST) {
    NoteBroadcast(message, wParam, lParam);
    // The handles are collected first, so window procedures, which may create or destroy windows,
    // run after the enumeration has ended. Each window gets the full timeout, and a failure at one
    // does not stop the others.
    std::vector<HWND> windows;
    EnumWindows([](HWND hwnd, LPARAM list) {
      reinterpret_cast<std::vector<HWND>*>(list)->push_back(hwnd);
      return TRUE;
    }, reinterpret_cast<LPARAM>(&windows));
    for (HWND hwnd : windows) {
      LRESULT ignored;
      Deliver(hwnd, message, wParam, lParam, mode, timeout, &ignored);
    }
    return TRUE;
  }
  if (hWnd && !IsLocalWindowHandle(hWnd)) {
    // Another process answers later: the message is delivered as posted.
    return SendRemote(hWnd, RemoteKind::Post, message, wParam, lParam);
  }
  WindowRecord copy;
  {
    std::lock_guard<std::mutex> guard(User().lock);
    WindowRecord* window = FindLocalWindow(hWnd);
    if (!window) {
      auto found = User().windows.find(hWnd);  // still answering its destruction messages
      if (found == User().windows.end()) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
      }
      window = found->second.get();
    }
    // A copy, because once the lock is released the window may be destroyed and its record with
    // it.
    copy = *window;
    if (copy.threadId != GetCurrentThreadId() && mode == SendMode::Notify) {
      QueueOf(copy.threadId).sent.push_back(SentMessage{hWnd, message, wParam, lParam, nullptr});
      User().changed.notify_all();
      return TRUE;
    }
  }
  // Same thread: a direct call, made after the lock is released. Queuing and waiting here would
  // mean waiting for oneself.
  if (copy.threadId == GetCurrentThreadId()) {
    *result = CallProc(hWnd, message, wParam, lParam);
    return TRUE;
  }
  if (!SendAcrossThreads(copy, message, wParam, lParam, timeout, result)) {
    SetLastError(ERROR_TIMEOUT);
    return FALSE;
  }
  return TRUE;
}

}  // namespace
}  // namespace Platform

using namespace Platform;

extern "C" {

BOOL WINAPI PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  if (!hWnd) return PostThreadMessageA(GetCurrentThreadId(), Msg, wParam, lParam);
  if (hWnd == HWND_BROADCAST) {
    LRESULT ignored;
    return Deliver(hWnd, Msg, wParam, lParam, SendMode::Notify, 0, &ignored) && true;
  }
  if (!IsLocalWindowHandle(hWnd)) return SendRemote(hWnd, RemoteKind::Post, Msg, wParam, lParam);
  // Lookup and posting share one hold of the lock, so the window cannot disappear between them.
  std::lock_guard<std::mutex> guard(User().lock);
  WindowRecord* window = FindLocalWindow(hWnd);
  if (!window) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  PostToQueueLocked(window->threadId, hWnd, Msg, wParam, lParam);
  return TRUE;
}

BOOL WINAPI PostThreadMessageA(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam) {
  if (!idThread) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(User().lock);
  PostToQueueLocked(idThread, nullptr, Msg, wParam, lParam);
  return TRUE;
}

// A failed delivery and a procedure that answers 0 both return 0 here.
LRESULT WINAPI SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  Deliver(hWnd, Msg, wParam, lParam, SendMode::Wait, INFINITE, &result);
  return result;
}

LRESULT WINAPI SendMessageTimeoutA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam, UINT, UINT uTimeout,
                                   PDWORD_PTR lpdwResult) {
  LRESULT result = 0;
  const BOOL delivered = Deliver(hWnd, Msg, wParam, lParam, SendMode::Wait, uTimeout, &result);
  // Written on failure as well, so the return value must be checked before the result is used.
  if (lpdwResult) *lpdwResult = static_cast<DWORD_PTR>(result);
  return delivered;
}

BOOL WINAPI SendNotifyMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  LRESULT ignored;
  return Deliver(hWnd, Msg, wParam, lParam, SendMode::Notify, 0, &ignored);
}

BOOL WINAPI PeekMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg) {
  MSG message{};
  // The message is fetched, and with PM_REMOVE taken from the queue, even when lpMsg is null.
  if (!NextMessage(&message, hWnd, wMsgFilterMin, wMsgFilterMax, (wRemoveMsg & PM_REMOVE) != 0, false)) return FALSE;
  if (lpMsg) *lpMsg = message;
  return TRUE;
}

BOOL WINAPI GetMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax) {
  if (!lpMsg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  NextMessage(lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, true, true);
  // WM_QUIT gives FALSE, which ends the usual message loop; the exit code is in wParam.
  return lpMsg->message == WM_QUIT ? FALSE : TRUE;
}

BOOL WINAPI WaitMessage(void) {
  MSG message;
  // Looks without removing, so the message that ends the wait is still there for the next
  // GetMessageA or PeekMessageA.
  NextMessage(&message, nullptr, 0, 0, false, true);
  return TRUE;
}

// Does not tell kinds of message apart: whatever is waiting is reported as QS_POSTMESSAGE, in the
// high and the low word. As with any call of NextMessage, sent messages are run on the way.
DWORD WINAPI GetQueueStatus(UINT) {
  MSG message;
  return NextMessage(&message, nullptr, 0, 0, false, false) ? QS_POSTMESSAGE << 16 | QS_POSTMESSAGE : 0;
}

LONG WINAPI GetMessageTime(void) {
  std::lock_guard<std::mutex> guard(User().lock);
  return QueueOf(GetCurrentThreadId()).lastMessageTime;
}

// Polls, because a signalled handle does not notify User().changed. Handles are tested before
// messages, and both are tested once even with a timeout of 0.
DWORD WINAPI MsgWaitForMultipleObjects(DWORD nCount, const HANDLE* pHandles, BOOL fWaitAll, DWORD dwMilliseconds,
                                       DWORD) {
  const ULONGLONG start = GetTickCount64();
  for (;;) {
    if (nCount) {
      const DWORD result = WaitForMultipleObjects(nCount, pHandles, fWaitAll, 0);
      if (result != WAIT_TIMEOUT) return result;
    }
    MSG message;
    // The index after the last handle stands for a message: with two handles it is WAIT_OBJECT_0 +
    // 2. The message stays in the queue.
    if (NextMessage(&message, nullptr, 0, 0, false, false)) return WAIT_OBJECT_0 + nCount;
    if (dwMilliseconds != INFINITE && GetTickCount64() - start >= dwMilliseconds) return WAIT_TIMEOUT;
    std::unique_lock<std::mutex> lock(User().lock);
    // The lock was not held during the tests above, so a notification may have been missed; the
    // short wait limits the delay to about 2 ms.
    User().changed.wait_for(lock, std::chrono::milliseconds(2));
  }
}

BOOL WINAPI TranslateMessage(const MSG* lpMsg) {
  if (!lpMsg || (lpMsg->message != WM_KEYDOWN && lpMsg->message != WM_SYSKEYDOWN)) return FALSE;
  const UINT key = static_cast<UINT>(lpMsg->wParam);
  const bool shift = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
  char character = 0;
  if (key >= 'A' && key <= 'Z') {
    // Virtual key codes of letters equal the capital letters in ASCII: 0x41 is 'A' with Shift held
    // and becomes 0x61, 'a', without it.
    character = static_cast<char>(shift ? key : key - 'A' + 'a');
  } else if (key >= '0' && key <= '9') {
    character = static_cast<char>(key);
  } else if (key >= VK_NUMPAD0 && key <= VK_NUMPAD9) {
    character = static_cast<char>('0' + key - VK_NUMPAD0);
  } else if (key == VK_SPACE || key == VK_RETURN || key == VK_ESCAPE || key == VK_BACK || key == VK_TAB) {
    character = static_cast<char>(key == VK_RETURN ? '\r' : key == VK_ESCAPE ? 0x1B : key);
  }
  if (!character) return FALSE;
  // The character goes to the end of the queue, behind messages already posted, and keeps the
  // lParam of the key message. Keys without a character post nothing.
  return PostMessageA(lpMsg->hwnd, lpMsg->message == WM_KEYDOWN ? WM_CHAR : WM_SYSCHAR,
                      static_cast<unsigned char>(character), lpMsg->lParam);
}

LRESULT WINAPI DispatchMessageA(const MSG* lpMsg) {
  if (!lpMsg) return 0;
  // TakeGenerated puts the timer's callback in lParam. With a callback the window procedure is
  // bypassed, and the timer needs no window.
  if (lpMsg->message == WM_TIMER && lpMsg->lParam) {
    reinterpret_cast<TIMERPROC>(lpMsg->lParam)(lpMsg->hwnd, WM_TIMER, lpMsg->wParam, GetTickCount());
    return 0;
  }
  if (!lpMsg->hwnd) return 0;
  {
    std::lock_guard<std::mutex> guard(User().lock);
    if (!FindLocalWindow(lpMsg->hwnd)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
  }
  // This message is carried out here, on the thread that dispatches it, and does not reach the
  // window procedure.
  if (lpMsg->message == kDestroyFromParentMessage) return DestroyWindow(lpMsg->hwnd);
  return CallProc(lpMsg->hwnd, lpMsg->message, lpMsg->wParam, lpMsg->lParam);
}

void WINAPI PostQuitMessage(int nExitCode) {
  std::lock_guard<std::mutex> guard(User().lock);
  ThreadQueue& queue = QueueOf(GetCurrentThreadId());
  // A second call before WM_QUIT is fetched only replaces the exit code; one WM_QUIT comes out.
  queue.quit = true;
  queue.quitCode = nExitCode;
  User().changed.notify_all();
}

LRESULT WINAPI DefWindowProcA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  switch (Msg) {
    case WM_NCCREATE: return TRUE;
    case WM_CLOSE: DestroyWindow(hWnd); return 0;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      // The BeginPaint and EndPaint pair validates the window although nothing is drawn; otherwise
      // WM_PAINT would keep coming.
      BeginPaint(hWnd, &paint);
      EndPaint(hWnd, &paint);
      return 0;
    }
    case WM_ERASEBKGND: {
      // The class brush: a brush handle, or a system colour index + 1.
      HBRUSH brush = reinterpret_cast<HBRUSH>(GetClassLongPtrA(hWnd, GCLP_HBRBACKGROUND));
      if (!brush) return 0;
      RECT client{};
      GetClientRect(hWnd, &client);
      FillRect(reinterpret_cast<HDC>(wParam), &client, brush);
      return 1;
    }
    case WM_NCACTIVATE: return TRUE;
    case WM_NCHITTEST: return HTCLIENT;
    case WM_MOUSEACTIVATE: return MA_ACTIVATE;
    case WM_SETCURSOR: return FALSE;
    case WM_GETTEXTLENGTH: return GetWindowTextLengthA(hWnd);
    case WM_GETTEXT: return GetWindowTextA(hWnd, reinterpret_cast<LPSTR>(lParam), static_cast<int>(wParam));
    case WM_SYSCOMMAND:
      // Windows uses the low four bits of wParam internally, so they are masked off: 0xF063 still
      // counts as SC_CLOSE, 0xF060.
      if ((wParam & 0xFFF0) == SC_CLOSE) PostMessageA(hWnd, WM_CLOSE, 0, 0);
      return 0;
    case WM_QUERYENDSESSION: return TRUE;
    case WM_POWERBROADCAST: return TRUE;
    case WM_SETICON:
    case WM_GETICON: {
      std::lock_guard<std::mutex> guard(User().lock);
      WindowRecord* window = FindLocalWindow(hWnd);
      if (!window) return 0;
      // A reference to the slot, so the old icon can be returned and the new one stored in the
      // same place. Any value other than ICON_BIG means the small icon. The old icon is not
      // destroyed; it goes back to the caller.
      HICON& icon = wParam == ICON_BIG ? window->bigIcon : window->smallIcon;
      const HICON old = icon;
      if (Msg == WM_SETICON) icon = reinterpret_cast<HICON>(lParam);
      return reinterpret_cast<LRESULT>(old);
    }
    default: return 0;
  }
}

LRESULT WINAPI CallWindowProcA(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  return lpPrevWndFunc ? lpPrevWndFunc(hWnd, Msg, wParam, lParam) : 0;
}

UINT_PTR WINAPI SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc) {
  std::lock_guard<std::mutex> guard(User().lock);
  DWORD thread = GetCurrentThreadId();
  if (hWnd) {
    WindowRecord* window = FindLocalWindow(hWnd);
    if (!window) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    // The timer belongs to the thread that owns the window, which may not be the calling thread.
    thread = window->threadId;
  }
  ThreadQueue& queue = QueueOf(thread);
  if (!hWnd) {
    // Thread timers get fresh ids.
    static UINT_PTR nextId = 0x7FF0;
    // The counter is protected by User().lock, and the caller's id is not used; the first thread
    // timer gets 0x7FF1.
    nIDEvent = ++nextId;
  }
  // Intervals below 10 ms are raised to 10, so a timer set with 0 is not due again at once.
  uElapse = std::max<UINT>(uElapse, 10);
  const ULONGLONG due = GetTickCount64() + uElapse;
  for (TimerRecord& timer : queue.timers) {
    // Setting a timer with the same window and id restarts it with the new interval and callback
    // instead of adding a second one.
    if (timer.hwnd == hWnd && timer.id == nIDEvent) {
      timer = TimerRecord{hWnd, nIDEvent, uElapse, lpTimerFunc, due};
      return hWnd ? 1 : nIDEvent;
    }
  }
  queue.timers.push_back(TimerRecord{hWnd, nIDEvent, uElapse, lpTimerFunc, due});
  User().changed.notify_all();
  // 0 means failure, so a window timer with id 0 reports 1; it is still stored, and must be
  // killed, under id 0.
  return hWnd ? (nIDEvent ? nIDEvent : 1) : nIDEvent;
}

BOOL WINAPI KillTimer(HWND hWnd, UINT_PTR uIDEvent) {
  std::lock_guard<std::mutex> guard(User().lock);
  // Searches the queues of all threads, so a timer can be killed from a thread other than its own.
  for (auto& entry : User().queues) {
    std::vector<TimerRecord>& timers = entry.second.timers;
    auto found = std::find_if(timers.begin(), timers.end(),
                              [&](const TimerRecord& timer) { return timer.hwnd == hWnd && timer.id == uIDEvent; });
    if (found != timers.end()) {
      timers.erase(found);
      // A tick already queued is not delivered any more.
      std::deque<MSG>& posted = entry.second.posted;
      posted.erase(std::remove_if(posted.begin(), posted.end(), [&](const MSG& message) {
                     return message.message == WM_TIMER && message.hwnd == hWnd && message.wParam == uIDEvent;
                   }),
                   posted.end());
      return TRUE;
    }
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

// One id per name (without regard to case) on the whole machine, from 0xC000.
UINT WINAPI RegisterWindowMessageA(LPCSTR lpString) {
  if (!lpString || !*lpString) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string key = lpString;
  std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
  // The record is stored as key=value lines, so these two characters cannot be part of a key:
  // "My=Msg" is kept as "my_msg".
  for (char& c : key) {
    if (c == '=' || c == '\n') c = '_';
  }
  UINT id = 0;
  // Search and assignment happen under the record's lock, so two processes that register the same
  // new name get the same id.
  ChangeMachineRecord("Desktop/messages", [&](std::map<std::string, std::string>& record) {
    auto found = record.find(key);
    if (found != record.end()) {
      id = static_cast<UINT>(std::stoul(found->second));
      return;
    }
    // The number of names gives the next id: with three on record the new one is 0xC003. Ids stay
    // unique only as long as no entry is removed.
    id = 0xC000 + static_cast<UINT>(record.size());
    record[key] = std::to_string(id);
  });
  return id;
}

}  // extern "C"
