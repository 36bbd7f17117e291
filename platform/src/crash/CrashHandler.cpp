// Fatal signals become structured exceptions for the unhandled-exception
// filter: the record and the x64 register context are built from the
// signal's information, the filter decides, and the process ends with the
// exception code (or dies of the signal when the filter passes it on).
#include "crash/CrashHandler.h"

#include <platform/crash_testing.h>

#include "user/MachineState.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <ucontext.h>
#include <unistd.h>

namespace Platform {
namespace {

// Connects fatal signals to the installed exception filter, and lets another process provoke such
// a signal for testing. Setting the first filter installs the handlers and starts a watcher
// thread. TriggerCrash leaves a file that the watcher turns into a requested fault, and the main
// thread commits that fault at its next CrashPoint. The resulting signal then takes the same path
// as a real one.
const int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

std::atomic<LPTOP_LEVEL_EXCEPTION_FILTER> g_filter{nullptr};
// True while the filter runs, so that a second fatal signal is passed on instead of entering the
// filter again.
std::atomic<bool> g_inFilter{false};
// The requested fault's number, or -1 for none; written by the watcher thread and taken by
// CrashPoint.
std::atomic<int> g_requestedFault{-1};
pthread_t g_mainThread;

DWORD ExceptionCode(int signal, int code) {
  switch (signal) {
    case SIGSEGV: return EXCEPTION_ACCESS_VIOLATION;
    case SIGBUS: return EXCEPTION_IN_PAGE_ERROR;
    case SIGFPE: return code == FPE_FLTDIV ? EXCEPTION_FLT_DIVIDE_BY_ZERO : EXCEPTION_INT_DIVIDE_BY_ZERO;
    case SIGILL: return EXCEPTION_ILLEGAL_INSTRUCTION;
    default: return STATUS_FATAL_APP_EXIT;
  }
}

void FillContext(const ucontext_t* context, CONTEXT& out) {
  memset(&out, 0, sizeof(out));
  // The flags tell the filter which registers are filled in; the rest of the structure stays zero.
  out.ContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER;
  const greg_t* r = context->uc_mcontext.gregs;
  out.Rax = r[REG_RAX], out.Rcx = r[REG_RCX], out.Rdx = r[REG_RDX], out.Rbx = r[REG_RBX];
  out.Rsp = r[REG_RSP], out.Rbp = r[REG_RBP], out.Rsi = r[REG_RSI], out.Rdi = r[REG_RDI];
  out.R8 = r[REG_R8], out.R9 = r[REG_R9], out.R10 = r[REG_R10], out.R11 = r[REG_R11];
  out.R12 = r[REG_R12], out.R13 = r[REG_R13], out.R14 = r[REG_R14], out.R15 = r[REG_R15];
  out.Rip = r[REG_RIP];
  out.EFlags = static_cast<DWORD>(r[REG_EFL]);
}

void PassOn(int signal) {
  struct sigaction standard;
  memset(&standard, 0, sizeof(standard));
  standard.sa_handler = SIG_DFL;
  sigaction(signal, &standard, nullptr);
  // An abort signal has no faulting instruction to run again, so it must be raised anew to end the
  // process.
  if (signal == SIGABRT) raise(signal);  // a fault repeats when the handler returns
}

void OnFatalSignal(int signal, siginfo_t* info, void* rawContext) {
  LPTOP_LEVEL_EXCEPTION_FILTER filter = g_filter.load();
  if (!filter || g_inFilter.exchange(true)) return PassOn(signal);
  EXCEPTION_RECORD record;
  memset(&record, 0, sizeof(record));
  record.ExceptionCode = ExceptionCode(signal, info->si_code);
  record.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
  CONTEXT context;
  FillContext(static_cast<const ucontext_t*>(rawContext), context);
  record.ExceptionAddress = reinterpret_cast<PVOID>(context.Rip);
  // For these two signals si_addr holds the address whose access failed.
  if (signal == SIGSEGV || signal == SIGBUS) {
    record.NumberParameters = 2;
    record.ExceptionInformation[0] = 0;  // read or write: not known here
    record.ExceptionInformation[1] = reinterpret_cast<ULONG_PTR>(info->si_addr);
  }
  EXCEPTION_POINTERS pointers = {&record, &context};
  const LONG decision = filter(&pointers);
  if (decision == EXCEPTION_EXECUTE_HANDLER) ExitProcess(record.ExceptionCode);
  g_inFilter = false;
  // After EXCEPTION_CONTINUE_EXECUTION the handler just returns and the interrupted code resumes.
  if (decision != EXCEPTION_CONTINUE_EXECUTION) PassOn(signal);
}

// The signal stack stays for the process's life; kept here so that it stays
// reachable (the kernel's reference is none a leak checker sees).
char* g_alternateStack = nullptr;

// An alternate stack lets the handler run even when the thread's own stack is exhausted.
// sigaltstack applies to the calling thread only.
void InstallAlternateStack() {
  static const size_t kSize = 256 * 1024;
  stack_t stack;
  memset(&stack, 0, sizeof(stack));
  g_alternateStack = new char[kSize];
  stack.ss_sp = g_alternateStack;
  stack.ss_size = kSize;
  sigaltstack(&stack, nullptr);
}

std::string TriggerName(DWORD processId) { return "Crash/trigger-" + std::to_string(processId); }

void WatchForTrigger() {
  const std::string path = MachineStatePath(TriggerName(static_cast<DWORD>(getpid())));
  for (;;) {
    struct stat info;
    if (stat(path.c_str(), &info) == 0) {
      const std::string kind = ReadMachineFile(TriggerName(static_cast<DWORD>(getpid())));
      // Removed once read, so one trigger file causes one fault.
      unlink(path.c_str());
      // Only the first character counts: "2" gives 2, and an empty file gives 0.
      g_requestedFault = kind.empty() ? 0 : kind[0] - '0';
    }
    usleep(20000);
  }
}

void InstallHandlers() {
  g_mainThread = pthread_self();
  InstallAlternateStack();
  struct sigaction action;
  memset(&action, 0, sizeof(action));
  action.sa_sigaction = OnFatalSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int signal : kSignals) sigaction(signal, &action, nullptr);
  std::thread(WatchForTrigger).detach();
}

}  // namespace

LPTOP_LEVEL_EXCEPTION_FILTER ExchangeExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter) {
  static std::once_flag installed;
  // A null filter installs nothing; after an earlier installation it leaves the handlers in place,
  // and they pass signals on.
  if (filter) std::call_once(installed, InstallHandlers);
  return g_filter.exchange(filter);
}

// The faults are made on purpose: no sanitizer stands in their way.
__attribute__((no_sanitize("undefined"))) void CrashPoint() {
  if (g_requestedFault.load(std::memory_order_relaxed) < 0 || !pthread_equal(pthread_self(), g_mainThread)) return;
  // Taking the request resets it to -1, so it fires once.
  const int fault = g_requestedFault.exchange(-1);
  switch (static_cast<CrashTesting::Fault>(fault)) {
    case CrashTesting::Fault::DivideByZero: {
      // volatile keeps the division from being evaluated or dropped at compile time.
      volatile int zero = 0;
      volatile int seven = 7;
      volatile int result = seven / zero;
      (void)result;
      break;
    }
    case CrashTesting::Fault::Abort: abort();
    default: {
      volatile int* nowhere = nullptr;
      *nowhere = 1;
      break;
    }
  }
}

namespace CrashTesting {

// The process id in the file name ensures that only the intended process's watcher picks up the
// request.
void TriggerCrash(DWORD processId, Fault fault) {
  AppendMachineLine(TriggerName(processId), std::to_string(static_cast<int>(fault)));
}

}  // namespace CrashTesting
}  // namespace Platform
