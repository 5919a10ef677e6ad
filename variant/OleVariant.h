// The bridge between the platform variant and OLE Automation's VARIANT (win32 build only). oleaut32 is
// bound at run time from the system folder when the bridge is first used.
#pragma once

#if !defined(_WIN32)
#error "OleVariant.h belongs to the win32 build"
#endif

#include <memory>

#include "VarTypes.h"

struct tagVARIANT;  // VARIANT of oaidl.h

namespace vart {

// oleaut32 cannot be loaded or lacks an entry point the bridge needs.
class EOleBridgeError : public fnd::Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "EOleBridgeError"; }
};

// Stores a platform variant in an OLE VARIANT. dst must hold a valid VARIANT (initialised or with a value);
// its old value is cleared only once the new one is complete, so on an error it is unchanged. Texts
// become BSTRs (8-bit ones converted from the system ANSI code page), a byte array a one-dimensional
// SAFEARRAY of bytes, a dispatch interface a new reference. A type code OLE has no form for raises
// ELVarConvertError.
void PlatformVariantToOle(const TPlatformVariant& src, tagVARIANT& dst);

// Reads an OLE VARIANT. Values of the simple types, BSTRs, dispatch interfaces and one-dimensional byte
// arrays are taken over (copied, or a new reference); every other type keeps only its type code.
TPlatformVariant OleToPlatformVariant(const tagVARIANT& src);

// The record to and from an OLE VARIANT through the platform variant.
void VariantToOle(const TQmVariant& src, tagVARIANT& dst);
TQmVariant VariantFromOle(const tagVARIANT& src);

// An OLE VARIANT owned by C++ code: initialised on construction, cleared on destruction.
class TOleVariant {
 public:
  TOleVariant();
  ~TOleVariant();
  TOleVariant(const TOleVariant&) = delete;
  TOleVariant& operator=(const TOleVariant&) = delete;

  tagVARIANT& get() noexcept { return *FVariant; }
  const tagVARIANT& get() const noexcept { return *FVariant; }

 private:
  std::unique_ptr<tagVARIANT> FVariant;
};

}  // namespace vart
