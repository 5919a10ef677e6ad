// Structured exceptions of a called procedure (an access violation, another runtime's exceptions) are
// invisible to this program's C++ catch clauses. The guard catches those the procedure leaves
// unhandled and returns to the caller by a register-restoring jump, abandoning the faulted frames:
// - 64-bit: the table-based unwinder reaches the top of the thread with them, where the process's
//   unhandled-exception filter is asked; the guard installs its own for the call.
// - 32-bit: the guard puts a frame of its own on the thread's exception chain, which the dispatcher
//   asks after the procedure's own frames.
// The program has one thread, so one active guard at a time.
#include <windows.h>

#include "BaseFunc.h"

namespace rax {

namespace {

struct TGuardState {
#if !defined(_WIN64)
  EXCEPTION_REGISTRATION_RECORD Registration;  // first: the dispatcher hands its address back
#endif
  void* JumpBuffer[5];
  TStructuredFault* Fault;
};

void Record(TGuardState* State, const EXCEPTION_RECORD* Rec) {
  State->Fault->Code = Rec->ExceptionCode;
  State->Fault->Address = reinterpret_cast<uintptr_t>(Rec->ExceptionAddress);
  if (Rec->ExceptionCode == EXCEPTION_ACCESS_VIOLATION && Rec->NumberParameters >= 2)
    State->Fault->Address = static_cast<uintptr_t>(Rec->ExceptionInformation[1]);
}

#if defined(_WIN64)

TGuardState* ActiveGuard = nullptr;

LONG WINAPI GuardFilter(EXCEPTION_POINTERS* Info) {
  TGuardState* state = ActiveGuard;
  if (!state) return EXCEPTION_CONTINUE_SEARCH;
  ActiveGuard = nullptr;
  Record(state, Info->ExceptionRecord);
  __builtin_longjmp(state->JumpBuffer, 1);
}

#else

// The head of the thread's exception chain lies at fs:[0].
EXCEPTION_REGISTRATION_RECORD* ChainHead() {
  EXCEPTION_REGISTRATION_RECORD* head;
  __asm__ volatile("movl %%fs:0, %0" : "=r"(head));
  return head;
}

void SetChainHead(EXCEPTION_REGISTRATION_RECORD* head) {
  __asm__ volatile("movl %0, %%fs:0" : : "r"(head) : "memory");
}

constexpr DWORD kUnwindFlags = 0x2 /* unwinding */ | 0x4 /* exit unwind */;

EXCEPTION_DISPOSITION __cdecl GuardHandler(EXCEPTION_RECORD* Rec, void* EstablisherFrame, CONTEXT*, void*) {
  if (Rec->ExceptionFlags & kUnwindFlags) return ExceptionContinueSearch;
  auto* state = static_cast<TGuardState*>(EstablisherFrame);
  Record(state, Rec);
  __builtin_longjmp(state->JumpBuffer, 1);
}

#endif

}  // namespace

bool CallWithFaultGuard(TSimpleProc Proc, TStructuredFault& Fault) {
  Fault = {};
  TGuardState state{};
  state.Fault = &Fault;
#if defined(_WIN64)
  LPTOP_LEVEL_EXCEPTION_FILTER previous = SetUnhandledExceptionFilter(GuardFilter);
  ActiveGuard = &state;
  volatile bool returned = false;
  if (__builtin_setjmp(state.JumpBuffer) == 0) {
    Proc();
    returned = true;
  }
  ActiveGuard = nullptr;
  SetUnhandledExceptionFilter(previous);
  return returned;
#else
  EXCEPTION_REGISTRATION_RECORD* volatile outer = ChainHead();
  state.Registration.Next = outer;
  state.Registration.Handler = reinterpret_cast<PEXCEPTION_ROUTINE>(&GuardHandler);
  SetChainHead(&state.Registration);
  volatile bool returned = false;
  if (__builtin_setjmp(state.JumpBuffer) == 0) {
    Proc();
    returned = true;
  }
  // After a jump the dispatcher's own frames are still chained in front of ours: drop them too.
  SetChainHead(outer);
  return returned;
#endif
}

}  // namespace rax
