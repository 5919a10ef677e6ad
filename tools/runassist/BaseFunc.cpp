/*
 * Loads a library, calls one export that takes no arguments, and turns every failure into a single
 * EBaseFuncError. CallLoaded does the work and frees the library on every exit. RaiseFault turns a
 * structured fault reported by CallWithFaultGuard into an exception. CallSimpleFunction wraps
 * whatever was thrown with the library and function names.
 */
#include "BaseFunc.h"

#include <cstdio>

#include "platform.h"
#include "rax_text.h"

namespace rax {

namespace {

// Upper-case hex, zero-padded to width digits: 0x1F with width 8 gives "0000001F".
std::u16string Hex(uint64_t v, int width) {
  char b[32];
  std::snprintf(b, sizeof b, "%0*llX", width, static_cast<unsigned long long>(v));
  return FromAscii(b);
}

// A structured exception of the called code, reported with a class name of its kind.
class EStructuredFault : public fnd::Exception {
 public:
  EStructuredFault(const char* Class, std::u16string Message)
      : fnd::Exception(std::move(Message)), FClass(Class) {}
  const char* ClassName() const noexcept override { return FClass; }

 private:
  const char* FClass;
};

// The access-violation code reports the faulting address padded to the pointer's hex width (16
// digits on 64-bit); any other code prints itself in 8 digits.
[[noreturn]] void RaiseFault(const TStructuredFault& Fault) {
  if (Fault.Code == 0xC0000005u)
    throw EStructuredFault("EAccessViolation",
                           u"Access violation at address " + Hex(Fault.Address, sizeof(void*) * 2));
  throw EStructuredFault("EExternalException", u"External exception " + Hex(Fault.Code, 8));
}

void CallLoaded(const std::u16string& DLLName, const std::u16string& FuncName) {
  if (Trim(DLLName).empty()) throw EBaseFuncError(std::string_view("DLLName is empty"));
  if (Trim(FuncName).empty()) throw EBaseFuncError(std::string_view("FuncName is empty"));
  plat::ModuleHandle module;
  {
    // The scope object ends with this block, so the mode it sets covers only the loading of the
    // library, not the call.
    plat::ErrorModeScope noBoxes(plat::kSemNoOpenFileErrorBox | 1u /* no critical-error box */);
    module = plat::LoadModule(DLLName);
  }
  if (!module) throw EBaseFuncError(std::string_view("Can't load library"));
  // Frees the module on every later exit, including the throws for a missing function and for a
  // fault.
  struct Unload {
    plat::ModuleHandle m;
    ~Unload() { plat::UnloadModule(m); }
  } unload{module};
  // Export names are narrow strings, so the name is converted to the ANSI code page before the
  // lookup.
  std::string name = plat::Utf16ToAnsi(FuncName);
  auto proc = plat::FindFunction<TSimpleProc>(module, name.c_str());
  if (!proc) throw EBaseFuncError(std::string_view("Can't load function"));
  TStructuredFault fault;
  if (!CallWithFaultGuard(proc, fault)) RaiseFault(fault);
}

}  // namespace

void CallSimpleFunction(const std::u16string& DLLName, const std::u16string& FuncName) {
  fnd::ExceptionInfo info;
  try {
    CallLoaded(DLLName, FuncName);
    return;
  } catch (...) {
    // The class and message are taken inside the handler, where the current exception is still
    // live. The wrapping exception is thrown after it, so an EBaseFuncError of CallLoaded itself
    // ends up nested, e.g. "...; EBaseFuncError: Can't load library".
    info = fnd::DescribeCurrentException();
  }
  throw EBaseFuncError(u"Error on CallSimpleFunction; DLLName: " + DLLName + u"; FuncName: " + FuncName +
                       u"; " + info.ClassName + u": " + info.Message);
}

}  // namespace rax
