/*
 * Converts values between the platform variant record and OLE VARIANTs, calling oleaut32 through
 * function pointers that Ole() binds on first use and keeps for the process. PlatformVariantToOle
 * builds a fresh VARIANT, clears the target and then hands the new value over.
 * OleToPlatformVariant copies a VARIANT's payload into a new record and leaves the source
 * untouched. The TQmVariant helpers route through the platform record, and TOleVariant owns a heap
 * VARIANT that is initialised and cleared through the same bound functions. Each entry point calls
 * Ole() before any oleaut32 call, so a failed bind surfaces as EOleBridgeError.
 */
#include "OleVariant.h"

#include <windows.h>
#include <oleauto.h>

#include <cstring>
#include <new>
#include <type_traits>

#include "platform.h"

namespace vart {

namespace {

// The oleaut32 entry points the bridge calls, bound once per process.
struct OleAut {
  decltype(&::VariantInit) VariantInit = nullptr;
  decltype(&::VariantClear) VariantClear = nullptr;
  decltype(&::SysAllocStringLen) SysAllocStringLen = nullptr;
  decltype(&::SysStringLen) SysStringLen = nullptr;
  decltype(&::SafeArrayCreateVector) SafeArrayCreateVector = nullptr;
  decltype(&::SafeArrayDestroy) SafeArrayDestroy = nullptr;
  decltype(&::SafeArrayAccessData) SafeArrayAccessData = nullptr;
  decltype(&::SafeArrayUnaccessData) SafeArrayUnaccessData = nullptr;
  decltype(&::SafeArrayGetDim) SafeArrayGetDim = nullptr;
  decltype(&::SafeArrayGetLBound) SafeArrayGetLBound = nullptr;
  decltype(&::SafeArrayGetUBound) SafeArrayGetUBound = nullptr;
  // Set only when every pointer above was found; Ole() throws while it is false.
  bool ready = false;
};

// Binds the table once, inside a static initialiser that C++ runs thread-safely; if binding fails,
// the half-filled table stays cached and every later call throws again rather than retrying.
const OleAut& Ole() {
  static const OleAut api = [] {
    OleAut a;
    plat::ModuleHandle module = plat::LoadSystemModule(u"oleaut32.dll");  // kept for the process's life
    if (!module) return a;
    // Looks the name up using the pointer's own declared type, stores the address into the
    // referenced pointer and reports whether it was found.
    auto bind = [module](auto& fn, const char* name) {
      fn = plat::FindFunction<std::remove_reference_t<decltype(fn)>>(module, name);
      return fn != nullptr;
    };
    // The && chain stops at the first missing name, leaving the later pointers null; ready guards
    // them all.
    a.ready =
        bind(a.VariantInit, "VariantInit") && bind(a.VariantClear, "VariantClear") &&
        bind(a.SysAllocStringLen, "SysAllocStringLen") && bind(a.SysStringLen, "SysStringLen") &&
        bind(a.SafeArrayCreateVector, "SafeArrayCreateVector") &&
        bind(a.SafeArrayDestroy, "SafeArrayDestroy") && bind(a.SafeArrayAccessData, "SafeArrayAccessData") &&
        bind(a.SafeArrayUnaccessData, "SafeArrayUnaccessData") &&
        bind(a.SafeArrayGetDim, "SafeArrayGetDim") && bind(a.SafeArrayGetLBound, "SafeArrayGetLBound") &&
        bind(a.SafeArrayGetUBound, "SafeArrayGetUBound");
    return a;
  }();
  if (!api.ready) throw EOleBridgeError("oleaut32.dll cannot be bound");
  return api;
}

// Copies every UTF-16 unit of text into a new BSTR owned by the caller, taking the length from
// size() so embedded zeros survive; a null result becomes bad_alloc.
BSTR AllocString(const OleAut& ole, const std::u16string& text) {
  BSTR s =
      ole.SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.data()), static_cast<UINT>(text.size()));
  if (!s) throw std::bad_alloc();
  return s;
}

}  // namespace

// Builds the new value in a local VARIANT so that a throw leaves dst unchanged; dst's old contents
// are released only after the switch has succeeded.
void PlatformVariantToOle(const TPlatformVariant& src, tagVARIANT& dst) {
  const OleAut& ole = Ole();
  VARIANT v;
  ole.VariantInit(&v);
  switch (src.VType) {
    case pvEmpty:
    case pvNull:
      break;
    case pvInt16:
      V_I2(&v) = src.VInt16;
      break;
    case pvInt32:
      V_I4(&v) = src.VInt32;
      break;
    case pvSingle:
      V_R4(&v) = src.VSingle;
      break;
    case pvDouble:
      V_R8(&v) = src.VDouble;
      break;
    case pvCurrency:
      V_CY(&v).int64 = src.VCurrency;
      break;
    case pvDate:
      V_DATE(&v) = src.VDate;
      break;
    case pvError:
      V_ERROR(&v) = src.VError;
      break;
    case pvBoolean:
      V_BOOL(&v) = src.VBool ? VARIANT_TRUE : VARIANT_FALSE;
      break;
    case pvInt8:
      V_I1(&v) = static_cast<CHAR>(src.VInt8);
      break;
    case pvUInt8:
      V_UI1(&v) = src.VUInt8;
      break;
    case pvUInt16:
      V_UI2(&v) = src.VUInt16;
      break;
    case pvUInt32:
      V_UI4(&v) = src.VUInt32;
      break;
    case pvInt64:
      V_I8(&v) = src.VInt64;
      break;
    case pvUInt64:
      V_UI8(&v) = src.VUInt64;
      break;
    case pvOleStr:
    case pvUString:
    case pvUStringArg:
      // These kinds set VT_BSTR themselves so the final tag fix-up, which only fills an untouched
      // VT_EMPTY tag, leaves them alone.
      V_BSTR(&v) = AllocString(ole, src.VText);
      V_VT(&v) = VT_BSTR;
      break;
    case pvAnsiString:
    case pvAnsiStringArg:
      V_BSTR(&v) = AllocString(ole, plat::AnsiToUtf16(src.VAnsiText));
      V_VT(&v) = VT_BSTR;
      break;
    case pvDispatch:
      V_DISPATCH(&v) = src.VDispatch.get();
      // The VARIANT takes its own reference, which VariantClear later releases; a null interface
      // pointer is stored as is.
      if (V_DISPATCH(&v)) V_DISPATCH(&v)->AddRef();
      break;
    case pvArray | pvUInt8: {
      // Creates a zero-based byte vector sized to the source; for 0 bytes the array is created
      // empty and no copy is made.
      SAFEARRAY* array = ole.SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(src.VArray.size()));
      if (!array) throw std::bad_alloc();
      void* data = nullptr;
      // A failed lock destroys the new array before throwing, so nothing leaks.
      if (FAILED(ole.SafeArrayAccessData(array, &data))) {
        ole.SafeArrayDestroy(array);
        throw std::bad_alloc();
      }
      if (!src.VArray.empty()) std::memcpy(data, src.VArray.data(), src.VArray.size());
      ole.SafeArrayUnaccessData(array);
      V_ARRAY(&v) = array;
      break;
    }
    default:
      throw ELVarConvertError("Incompatible type in platform variant to OLE variant conversion: " +
                              std::to_string(src.VType));
  }
  // Every case but the strings leaves the tag VT_EMPTY, so the record's own type code is written
  // as the tag, for example pvArray | pvUInt8 as the array tag.
  if (V_VT(&v) == VT_EMPTY) V_VT(&v) = src.VType;
  ole.VariantClear(&dst);
  // v is not cleared afterwards, so dst becomes the sole owner of any BSTR, interface or array.
  dst = v;  // the new value is complete: hand it over without another copy
}

// The new record's VType is the VT tag verbatim; the source keeps ownership of everything it
// holds.
TPlatformVariant OleToPlatformVariant(const tagVARIANT& src) {
  const OleAut& ole = Ole();
  VARIANT& v = const_cast<VARIANT&>(src);  // the OLE macros and calls take non-const pointers
  TPlatformVariant r;
  r.VType = V_VT(&v);
  switch (V_VT(&v)) {
    case VT_I2:
      r.VInt16 = V_I2(&v);
      break;
    case VT_I4:
      r.VInt32 = V_I4(&v);
      break;
    case VT_R4:
      r.VSingle = V_R4(&v);
      break;
    case VT_R8:
      r.VDouble = V_R8(&v);
      break;
    case VT_CY:
      r.VCurrency = V_CY(&v).int64;
      break;
    case VT_DATE:
      r.VDate = V_DATE(&v);
      break;
    case VT_ERROR:
      r.VError = V_ERROR(&v);
      break;
    case VT_BOOL:
      r.VBool = V_BOOL(&v);
      break;
    case VT_I1:
      r.VInt8 = static_cast<int8_t>(V_I1(&v));
      break;
    case VT_UI1:
      r.VUInt8 = V_UI1(&v);
      break;
    case VT_UI2:
      r.VUInt16 = V_UI2(&v);
      break;
    case VT_UI4:
      r.VUInt32 = V_UI4(&v);
      break;
    case VT_I8:
      r.VInt64 = V_I8(&v);
      break;
    case VT_UI8:
      r.VUInt64 = V_UI8(&v);
      break;
    case VT_BSTR:
      // A null BSTR leaves VText empty; otherwise SysStringLen supplies the length, so embedded
      // zeros are kept.
      if (BSTR s = V_BSTR(&v)) r.VText.assign(reinterpret_cast<const char16_t*>(s), ole.SysStringLen(s));
      break;
    case VT_DISPATCH:
      r.VDispatch = TDispatchRef(V_DISPATCH(&v));
      break;
    case VT_ARRAY | VT_UI1: {
      SAFEARRAY* array = V_ARRAY(&v);
      // The defaults give an empty range in case the bounds are never read.
      LONG low = 0, high = -1;
      void* data = nullptr;
      if (!array || ole.SafeArrayGetDim(array) != 1 || FAILED(ole.SafeArrayGetLBound(array, 1, &low)) ||
          FAILED(ole.SafeArrayGetUBound(array, 1, &high)))
        break;  // not a vector: only the type code is kept
      if (high >= low) {
        // A failed lock leaves VArray empty but keeps the type code.
        if (FAILED(ole.SafeArrayAccessData(array, &data))) break;
        const auto* bytes = static_cast<const uint8_t*>(data);
        // The length high - low + 1 is computed in 64 bits so it cannot overflow LONG; for
        // example, bounds 1..4 give 4 bytes.
        r.VArray.assign(bytes, bytes + (static_cast<int64_t>(high) - low + 1));
        ole.SafeArrayUnaccessData(array);
      }
      break;
    }
    default:
      break;  // empty, null and every type the record has no kind for: the code alone
  }
  return r;
}

void VariantToOle(const TQmVariant& src, tagVARIANT& dst) {
  // Goes through the platform record, so the same type rules and exceptions apply.
  PlatformVariantToOle(static_cast<TPlatformVariant>(src), dst);
}

TQmVariant VariantFromOle(const tagVARIANT& src) { return TQmVariant(OleToPlatformVariant(src)); }

// make_unique zero-initialises the VARIANT, and VariantInit then marks it empty; this call also
// binds oleaut32 if that has not happened yet.
TOleVariant::TOleVariant() : FVariant(std::make_unique<VARIANT>()) { Ole().VariantInit(FVariant.get()); }

// Releases whatever the VARIANT holds before the unique_ptr frees its memory.
TOleVariant::~TOleVariant() {
  // Ole() cannot fail here: the constructor bound it.
  Ole().VariantClear(FVariant.get());
}

}  // namespace vart
