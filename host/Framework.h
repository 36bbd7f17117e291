// The host's small window framework: a module object with message loops
// (idle handlers, message filters), a modal dialog base and a window base,
// each with a message map in ProcessWindowMessage.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <map>
#include <vector>

class CMessageFilter {
 public:
  virtual BOOL PreTranslateMessage(MSG* pMsg) = 0;

 protected:
  ~CMessageFilter() = default;
};

class CIdleHandler {
 public:
  virtual BOOL OnIdle() = 0;

 protected:
  ~CIdleHandler() = default;
};

// GetMessage, then the filters; TranslateMessage and DispatchMessage unless
// a filter took the message; the idle handlers whenever the queue is empty.
class CMessageLoop {
 public:
  void AddMessageFilter(CMessageFilter* filter) { m_Filters.push_back(filter); }
  void AddIdleHandler(CIdleHandler* handler) { m_IdleHandlers.push_back(handler); }
  // Runs until WM_QUIT; gives its exit code.
  int Run();

 private:
  std::vector<CMessageFilter*> m_Filters;
  std::vector<CIdleHandler*> m_IdleHandlers;
};

// The module: its instance and the message loop of each thread.
class CAppModule {
 public:
  HRESULT Init(HINSTANCE hInstance);
  void Term();
  HINSTANCE GetResourceInstance() const { return m_hInstance; }
  BOOL AddMessageLoop(CMessageLoop* loop);
  BOOL RemoveMessageLoop();
  CMessageLoop* GetMessageLoop() const;

 private:
  HINSTANCE m_hInstance = nullptr;
  std::map<DWORD, CMessageLoop*> m_Loops;
};

extern CAppModule _Module;

// A modal dialog on the template T::IDD; T gives ProcessWindowMessage.
class CDialogImplBase {
 public:
  CDialogImplBase() = default;
  CDialogImplBase(const CDialogImplBase&) = delete;
  CDialogImplBase& operator=(const CDialogImplBase&) = delete;

  virtual BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                                    DWORD dwMsgMapID = 0) = 0;
  virtual ~CDialogImplBase() = default;
  virtual DLGPROC GetDialogProc() { return DialogProc; }
  virtual void OnFinalMessage(HWND) {}

  BOOL EndDialog(int nRetCode) { return ::EndDialog(m_hWnd, nRetCode); }
  HWND GetDlgItem(int id) const { return ::GetDlgItem(m_hWnd, id); }

  HWND m_hWnd = nullptr;

 protected:
  INT_PTR DoModal(int templateId, HWND hWndParent);

 private:
  static INT_PTR CALLBACK StartDialogProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
  static INT_PTR CALLBACK DialogProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
};

template <class T>
class CDialogImpl : public CDialogImplBase {
 public:
  INT_PTR DoModal(HWND hWndParent = ::GetActiveWindow()) { return CDialogImplBase::DoModal(T::IDD, hWndParent); }
};

// A window of a class registered on first use with the given class styles,
// background brush and cursor.
class CWindowImplBase {
 public:
  CWindowImplBase() = default;
  CWindowImplBase(const CWindowImplBase&) = delete;
  CWindowImplBase& operator=(const CWindowImplBase&) = delete;

  virtual BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                                    DWORD dwMsgMapID = 0) = 0;
  virtual ~CWindowImplBase() = default;
  virtual void OnFinalMessage(HWND) {}

  HWND Create(HWND hWndParent, RECT rect, LPCSTR title, DWORD style, DWORD exStyle);
  BOOL ShowWindow(int nCmdShow) { return ::ShowWindow(m_hWnd, nCmdShow); }

  HWND m_hWnd = nullptr;

 protected:
  // The class: its styles, background brush and cursor.
  UINT m_ClassStyle = 0;
  HBRUSH m_Background = nullptr;
  HCURSOR m_Cursor = nullptr;

 private:
  static LRESULT CALLBACK WindowProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
};
