// The bridge to OLE Automation's VARIANT, against the real oleaut32 (win32 build, under Wine).
#include <windows.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include "OleVariant.h"
#include "platform.h"
#include "var_test_util.h"

namespace {

using namespace vartest;

// A dispatch object that only counts its references.
class CountedDispatch final : public IDispatch {
 public:
  // Starts at 1 for the test's own hold on this stack object; each test compares it with the count
  // it expects after every conversion step. Release only decrements, so reaching zero never frees
  // anything.
  LONG refs = 1;
  // Every interface is refused and the out pointer is nulled, so the conversions under test can
  // only use AddRef and Release on this object.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs); }
  ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--refs); }
  // Reports that no type information exists.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                   UINT*) override {
    return E_NOTIMPL;
  }
};

// Each case converts a record to a VARIANT, checks the VARTYPE chosen, then converts back and
// requires both the same kind and an equal value. The empty record, for example, maps to VT_NULL.
TEST(VariantOle, EveryKindTravelsThroughAnOleVariant) {
  struct Case {
    TQmVariant value;
    VARTYPE vt;
  };
  const Case cases[] = {
      {TQmVariant(), VT_NULL},
      {TQmVariant(uint8_t{200}), VT_UI1},
      {TQmVariant(int16_t{-300}), VT_I2},
      {TQmVariant(uint16_t{65000}), VT_UI2},
      {TQmVariant(int32_t{-70000}), VT_I4},
      {TQmVariant(uint32_t{4000000000u}), VT_UI4},
      {TQmVariant(-2.5), VT_R8},
      {TQmVariant(u"wide \x416"), VT_BSTR},
      {TQmVariant(true), VT_BOOL},
      {DateTime(43000.25), VT_DATE},
      {TQmVariant(int64_t{-5000000000}), VT_I8},
      {TQmVariant(uint64_t{18000000000000000000u}), VT_UI8},
      {Cur(-15000), VT_CY},
  };
  for (const Case& c : cases) {
    // Declared inside the loop, so every case writes into a holder of its own.
    TOleVariant ole;
    VariantToOle(c.value, ole.get());
    // The kind name printed with a failed check tells which case broke.
    EXPECT_EQ(V_VT(&ole.get()), c.vt) << KindName(c.value.varType);
    const TQmVariant back = VariantFromOle(ole.get());
    EXPECT_EQ(back.varType, c.value.varType);
    EXPECT_TRUE(back == c.value) << KindName(c.value.varType);
  }
  // Kinds that come back as another kind: Int32 for days and times, String for texts.
  TOleVariant ole;
  // These later conversions reuse one holder, and each VariantToOle overwrites what the one before
  // left. A SysDate travels as its plain day count in VT_I4, so 700000 stays 700000.
  VariantToOle(SysDate(700000), ole.get());
  EXPECT_EQ(V_VT(&ole.get()), VT_I4);
  EXPECT_EQ(V_I4(&ole.get()), 700000);
  // WordBool 3 is non-zero and becomes VARIANT_TRUE rather than keeping the value 3.
  VariantToOle(WordBool(3), ole.get());
  EXPECT_EQ(V_BOOL(&ole.get()), VARIANT_TRUE);
  // An ANSI text is widened into a BSTR: the two characters come back as two UTF-16 code units,
  // and reading the VARIANT back yields a String, not an ANSIString.
  VariantToOle(TQmVariant(plat::Utf16ToAnsi(u"\x416\x436")), ole.get());
  ASSERT_EQ(V_VT(&ole.get()), VT_BSTR);
  EXPECT_EQ(SysStringLen(V_BSTR(&ole.get())), 2u);
  EXPECT_EQ(VariantFromOle(ole.get()).vString, u"\x416\x436");
  // An ANSIChar also returns as a one-character String.
  VariantToOle(TQmVariant('q'), ole.get());
  EXPECT_EQ(VariantFromOle(ole.get()).vString, u"q");
}

// Three bytes become a one-dimensional VT_UI1 safe array with bounds 0 to 2.
TEST(VariantOle, BytesBecomeASafeArray) {
  TOleVariant ole;
  VariantToOle(TQmVariant(TBytes{1, 2, 250}), ole.get());
  ASSERT_EQ(V_VT(&ole.get()), VT_ARRAY | VT_UI1);
  SAFEARRAY* array = V_ARRAY(&ole.get());
  EXPECT_EQ(SafeArrayGetDim(array), 1u);
  // Starting at -1 means a bound the calls failed to write cannot pass the checks.
  LONG low = -1, high = -1;
  SafeArrayGetLBound(array, 1, &low);
  SafeArrayGetUBound(array, 1, &high);
  EXPECT_EQ(low, 0);
  EXPECT_EQ(high, 2);
  // The platform variant keeps the bytes as pvArray | pvUInt8. VariantFromOle refuses the same
  // VARIANT, and its message gives the raw VARTYPE: VT_ARRAY (8192) plus VT_UI1 (17) is 8209.
  const TPlatformVariant back = OleToPlatformVariant(ole.get());
  EXPECT_EQ(back.VType, pvArray | pvUInt8);
  EXPECT_EQ(back.VArray, (std::vector<uint8_t>{1, 2, 250}));
  // The record has no kind for an array of any type.
  EXPECT_EQ(ConvertErrorOf([&] { (void)VariantFromOle(ole.get()); }),
            "Incompatible type in platform variant to variant conversion: 8209");

  // Empty bytes still give a VARIANT that reads back as an empty array.
  VariantToOle(TQmVariant(TBytes{}), ole.get());
  EXPECT_TRUE(OleToPlatformVariant(ole.get()).VArray.empty());
}

// Expected counts: 1 for the test's own hold, then plus one for each of the record, the VARIANT
// and the record read back, and 1 again once the block ends.
TEST(VariantOle, DispatchReferencesAreCounted) {
  CountedDispatch intf;
  {
    const TQmVariant record{TDispatchRef(&intf)};
    EXPECT_EQ(intf.refs, 2);
    TOleVariant ole;
    // The VARIANT holds the very same pointer and takes its own reference.
    VariantToOle(record, ole.get());
    EXPECT_EQ(V_VT(&ole.get()), VT_DISPATCH);
    EXPECT_EQ(V_DISPATCH(&ole.get()), &intf);
    EXPECT_EQ(intf.refs, 3);
    // Reading back gives a vtCOMObj that shares the pointer and holds a reference of its own.
    const TQmVariant back = VariantFromOle(ole.get());
    EXPECT_EQ(back.varType, vtCOMObj);
    EXPECT_EQ(back.vCOMObj.get(), &intf);
    EXPECT_EQ(intf.refs, 4);
    EXPECT_TRUE(back == record);
  }
  // Leaving the block releases the three holders, so only the test's hold remains.
  EXPECT_EQ(intf.refs, 1);
}

// These VARIANTs are produced by oleaut32 itself, not by VariantToOle.
TEST(VariantOle, ValuesMadeByOleAutomation) {
  TOleVariant source, text;
  V_VT(&source.get()) = VT_I4;
  V_I4(&source.get()) = -42;
  // VT_I4 -42 becomes the BSTR "-42" with flags 0, and it reads back as a String.
  ASSERT_EQ(VariantChangeType(&text.get(), &source.get(), 0, VT_BSTR), S_OK);
  EXPECT_EQ(VariantFromOle(text.get()).vString, u"-42");

  TOleVariant real, money;
  V_VT(&real.get()) = VT_R8;
  V_R8(&real.get()) = 1.5;
  // Currency is scaled by 10000, so 1.5 arrives as 15000.
  ASSERT_EQ(VariantChangeType(&money.get(), &real.get(), 0, VT_CY), S_OK);
  const TQmVariant cy = VariantFromOle(money.get());
  EXPECT_EQ(cy.varType, vtCurrency);
  EXPECT_EQ(cy.vCurrency, 15000);

  // VT_I1 is read into vSmallint with its sign kept, so -1 stays -1.
  TOleVariant signedByte;
  V_VT(&signedByte.get()) = VT_I1;
  V_I1(&signedByte.get()) = -1;
  EXPECT_EQ(VariantFromOle(signedByte.get()).vSmallint, -1);
}

// VARTYPEs without a record kind raise with the numeric code: VT_ERROR is 10, and VT_BYREF (16384)
// plus VT_I4 (3) is 16387.
TEST(VariantOle, TypesWithoutAKindAreRefused) {
  TOleVariant error, byRef;
  V_VT(&error.get()) = VT_ERROR;
  V_ERROR(&error.get()) = 5;
  EXPECT_EQ(ConvertErrorOf([&] { (void)VariantFromOle(error.get()); }),
            "Incompatible type in platform variant to variant conversion: 10");
  // target lives until the end of the test, so the by-reference pointer stays valid for the call.
  LONG target = 7;
  V_VT(&byRef.get()) = VT_BYREF | VT_I4;
  V_I4REF(&byRef.get()) = &target;
  EXPECT_EQ(ConvertErrorOf([&] { (void)VariantFromOle(byRef.get()); }),
            "Incompatible type in platform variant to variant conversion: 16387");

  // A code OLE has no form for leaves the destination as it was.
  TOleVariant dst;
  // dst first holds VT_I4 5, so the checks below can show whether a failed conversion changed it.
  VariantToOle(TQmVariant(5), dst.get());
  TPlatformVariant odd;
  // PlatformVariantToOle raises for code 257, and dst still holds VT_I4 5 afterwards.
  odd.VType = 257;
  EXPECT_FALSE(ConvertErrorOf([&] { PlatformVariantToOle(odd, dst.get()); }).empty());
  EXPECT_EQ(V_VT(&dst.get()), VT_I4);
  EXPECT_EQ(V_I4(&dst.get()), 5);
  // A Pointer record has no platform form, so the conversion raises and the message names the
  // kind.
  EXPECT_EQ(ConvertErrorOf([&] { VariantToOle(Sample(vtPointer), dst.get()); }),
            "Incompatible type in variant to platform variant conversion: Pointer");
}

}  // namespace
