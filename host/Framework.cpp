// The window framework's module object, message loop and window procedures.
#include "Framework.h"

#include <string>

CAppModule _Module;

// PeekMessageA leaves the message in the queue, so GetMessageA below still fetches it. While the
// queue stays empty and a handler asks for more, the idle pass repeats. Once none does, the loop
// goes on to GetMessageA, which blocks without using the processor.
int CMessageLoop::Run() {
  MSG msg;
  for (;;) {
    while (!PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
      bool more = false;
      // OnIdle stands left of the || so that each handler runs in each pass. The other way round,
      // the first TRUE would skip the handlers after it.
      for (CIdleHandler* handler : m_IdleHandlers) more = handler->OnIdle() || more;
      if (!more) break;
    }
    const BOOL got = GetMessageA(&msg, nullptr, 0, 0);
    // -1 means the call failed and msg may hold nothing usable, so it is neither filtered nor
    // dispatched.
    if (got == -1) continue;
    if (!got) return static_cast<int>(msg.wParam);
    bool taken = false;
    // The filter added last is asked first, and the first one to take the message ends the search.
    for (auto filter = m_Filters.rbegin(); filter != m_Filters.rend() && !taken; ++filter) {
      taken = (*filter)->PreTranslateMessage(&msg) != FALSE;
    }
    if (!taken) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  }
}

HRESULT CAppModule::Init(HINSTANCE hInstance) {
  m_hInstance = hInstance;
  return S_OK;
}

void CAppModule::Term() {
  m_Loops.clear();
  m_hInstance = nullptr;
}

// emplace keeps an existing entry, so a second loop for the same thread gives FALSE and changes
// nothing. The key is the calling thread, so adding, finding and removing must happen on the
// thread that runs the loop.
BOOL CAppModule::AddMessageLoop(CMessageLoop* loop) {
  return m_Loops.emplace(GetCurrentThreadId(), loop).second;
}

BOOL CAppModule::RemoveMessageLoop() { return m_Loops.erase(GetCurrentThreadId()) != 0; }

CMessageLoop* CAppModule::GetMessageLoop() const {
  auto found = m_Loops.find(GetCurrentThreadId());
  return found == m_Loops.end() ? nullptr : found->second;
}

INT_PTR CDialogImplBase::DoModal(int templateId, HWND hWndParent) {
  return DialogBoxParamA(_Module.GetResourceInstance(), MAKEINTRESOURCEA(templateId), hWndParent, StartDialogProc,
                         reinterpret_cast<LPARAM>(this));
}

// The first message binds the dialog's window to its object.
INT_PTR CALLBACK CDialogImplBase::StartDialogProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  // WM_INITDIALOG carries the pointer given to DialogBoxParamA. Messages that come before it, such
  // as WM_SETFONT, find no object and get FALSE from DialogProc.
  if (uMsg == WM_INITDIALOG && !GetWindowLongPtrA(hWnd, GWLP_USERDATA)) {
    auto* self = reinterpret_cast<CDialogImplBase*>(lParam);
    self->m_hWnd = hWnd;
    SetWindowLongPtrA(hWnd, GWLP_USERDATA, lParam);
  }
  return DialogProc(hWnd, uMsg, wParam, lParam);
}

INT_PTR CALLBACK CDialogImplBase::DialogProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<CDialogImplBase*>(GetWindowLongPtrA(hWnd, GWLP_USERDATA));
  if (!self) return FALSE;
  LRESULT result = 0;
  const BOOL handled = self->ProcessWindowMessage(hWnd, uMsg, wParam, lParam, result);
  // WM_NCDESTROY is the window's last message. The binding goes first and OnFinalMessage comes
  // last; nothing after it touches self.
  if (uMsg == WM_NCDESTROY) {
    SetWindowLongPtrA(hWnd, GWLP_USERDATA, 0);
    self->m_hWnd = nullptr;
    self->OnFinalMessage(hWnd);
  }
  if (!handled) return FALSE;
  return uMsg == WM_INITDIALOG ? static_cast<INT_PTR>(result) : TRUE;
}

// The class name is built from style and brush: style 11 with brush value 6 gives
// "CalvordaWindow:11:6". Objects equal in both share one registration, including the cursor of the
// first.
HWND CWindowImplBase::Create(HWND hWndParent, RECT rect, LPCSTR title, DWORD style, DWORD exStyle) {
  // One class per object kind, named by the framework.
  const std::string className = "CalvordaWindow:" + std::to_string(m_ClassStyle) + ":" +
                                std::to_string(reinterpret_cast<ULONG_PTR>(m_Background));
  WNDCLASSA info;
  if (!GetClassInfoA(_Module.GetResourceInstance(), className.c_str(), &info)) {
    WNDCLASSA windowClass = {};
    windowClass.style = m_ClassStyle;
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = _Module.GetResourceInstance();
    windowClass.hCursor = m_Cursor;
    windowClass.hbrBackground = m_Background;
    windowClass.lpszClassName = className.c_str();
    RegisterClassA(&windowClass);
  }
  return CreateWindowExA(exStyle, className.c_str(), title, style, rect.left, rect.top, rect.right - rect.left,
                         rect.bottom - rect.top, hWndParent, nullptr, _Module.GetResourceInstance(), this);
}

LRESULT CALLBACK CWindowImplBase::WindowProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<CWindowImplBase*>(GetWindowLongPtrA(hWnd, GWLP_USERDATA));
  // WM_NCCREATE brings the pointer that Create passed as the last argument. Binding it here lets
  // the object see this message and WM_CREATE, and sets m_hWnd before CreateWindowExA returns.
  if (!self && uMsg == WM_NCCREATE) {
    self = static_cast<CWindowImplBase*>(reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams);
    self->m_hWnd = hWnd;
    SetWindowLongPtrA(hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  if (!self) return DefWindowProcA(hWnd, uMsg, wParam, lParam);
  LRESULT result = 0;
  if (!self->ProcessWindowMessage(hWnd, uMsg, wParam, lParam, result)) {
    result = DefWindowProcA(hWnd, uMsg, wParam, lParam);
  }
  if (uMsg == WM_NCDESTROY) {
    SetWindowLongPtrA(hWnd, GWLP_USERDATA, 0);
    self->m_hWnd = nullptr;
    self->OnFinalMessage(hWnd);
  }
  return result;
}
