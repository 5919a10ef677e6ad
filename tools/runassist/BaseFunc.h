// Calls an exported procedure of a library for the installer.
#pragma once

#include <cstdint>
#include <string>

#include "exceptions.h"

namespace rax {

using fnd::Exception;
FND_DECLARE_EXCEPTION(EBaseFuncError, Exception);

// Loads DLLName (the system's search), calls its export FuncName as a procedure without arguments in
// the standard calling convention and frees the library, also when a step fails. Every failure, the
// called procedure's own exceptions and faults included, raises EBaseFuncError "Error on
// CallSimpleFunction; DLLName: ...; FuncName: ...; <class>: <message>".
void CallSimpleFunction(const std::u16string& DLLName, const std::u16string& FuncName);

// A structured exception that ended a guarded call (Windows); never set natively.
struct TStructuredFault {
  uint32_t Code = 0;
  uintptr_t Address = 0;
};
using TSimpleProc = void(
#if defined(_WIN32) && !defined(_WIN64)
    __stdcall
#endif
        *)();
// Calls Proc; false when a structured exception that the procedure did not handle itself ended it
// (an access violation, another runtime's exception), Fault telling which. C++ exceptions pass through.
bool CallWithFaultGuard(TSimpleProc Proc, TStructuredFault& Fault);

}  // namespace rax
