// Conversions into and out of the record, the platform variant, element access and the text parsers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform.h"
#include "var_test_util.h"

namespace {

using namespace vartest;

constexpr uint64_t kMaxU64 = std::numeric_limits<uint64_t>::max();

TEST(VariantConvert, IntoTheRecordByType) {
  // anchor gives the pointer case a real address to hold.
  int anchor = 0;
  const std::pair<TQmVariant, TVtxType> cases[] = {{TQmVariant(uint8_t{1}), vtByte},
                                                   {TQmVariant(uint16_t{1}), vtWord},
                                                   {TQmVariant(int16_t{1}), vtSmallint},
                                                   {TQmVariant(int32_t{1}), vtInt32},
                                                   {TQmVariant(uint32_t{1}), vtUInt32},
                                                   {TQmVariant(int64_t{1}), vtInt64},
                                                   {TQmVariant(uint64_t{1}), vtUInt64},
                                                   {TQmVariant(1.0), vtDouble},
                                                   {TQmVariant(1.0L), vtExtended},
                                                   {Cur(1), vtCurrency},
                                                   {TQmVariant(u'a'), vtChar},
                                                   {TQmVariant('a'), vtANSIChar},
                                                   {TQmVariant(u"a"), vtString},
                                                   {TQmVariant("a"), vtANSIString},
                                                   {TQmVariant(false), vtBoolean},
                                                   {TQmVariant(static_cast<void*>(&anchor)), vtPointer},
                                                   {DateTime(1), vtDateTime},
                                                   {TQmVariant(TBytes{1}), vtBytes},
                                                   {TQmVariant(TDispatchRef()), vtCOMObj}};
  for (const auto& [v, kind] : cases) EXPECT_EQ(v.varType, kind) << KindName(kind);
  // A day or a time held in a plain 32-bit integer makes an Int32.
  const TSysDate day = 700000;
  EXPECT_EQ(TQmVariant(day).varType, vtInt32);
  // Extended precision is rounded to a double on the way in.
  EXPECT_EQ(TQmVariant(1.0L + 1e-18L).vExtended, 1.0);
  // true is stored as 1.
  EXPECT_EQ(TQmVariant(true).vBoolean, 1);
}

TEST(VariantConvert, IntegersAreCutToTheTargetWidth) {
  const TQmVariant minusOne(int16_t{-1});
  // Narrowing keeps the low bits, so Smallint -1 reads as all ones in every unsigned width.
  EXPECT_EQ(static_cast<uint8_t>(minusOne), 255);
  EXPECT_EQ(static_cast<uint16_t>(minusOne), 65535);
  EXPECT_EQ(static_cast<int32_t>(minusOne), -1);
  EXPECT_EQ(static_cast<uint32_t>(minusOne), 4294967295u);
  EXPECT_EQ(static_cast<uint64_t>(minusOne), kMaxU64);
  // 100000 - 65536 leaves 34464, which as a signed 16-bit value is 34464 - 65536 = -31072.
  EXPECT_EQ(static_cast<int16_t>(TQmVariant(int32_t{100000})), -31072);
  EXPECT_EQ(static_cast<int16_t>(TQmVariant(uint8_t{200})), 200);
  EXPECT_EQ(static_cast<int32_t>(TQmVariant(uint16_t{65535})), 65535);
  EXPECT_EQ(static_cast<int64_t>(TQmVariant(uint32_t{4294967295u})), 4294967295);
  // UInt64 max reinterpreted as signed is -1.
  EXPECT_EQ(static_cast<int64_t>(TQmVariant(kMaxU64)), -1);
  EXPECT_EQ(static_cast<int64_t>(SysDate(-5)), -5);
  // SysTime 0x1234 keeps only its low byte, 0x34.
  EXPECT_EQ(static_cast<uint8_t>(SysTime(0x1234)), 0x34);
  EXPECT_EQ(static_cast<uint32_t>(TQmVariant(int64_t{-1})), 4294967295u);
}

// Every conversion out of the record: the kinds it accepts, and the exact message for all others.
TEST(VariantConvert, EveryTargetRejectsTheOtherKinds) {
  // One bit per kind number, so these masks need every simple kind number below 32.
  constexpr uint32_t integers = (1u << vtByte) | (1u << vtSmallint) | (1u << vtWord) | (1u << vtInt32) |
                                (1u << vtUInt32) | (1u << vtSysDate) | (1u << vtSysTime) | (1u << vtInt64) |
                                (1u << vtUInt64);
  constexpr uint32_t numeric =
      integers | (1u << vtDouble) | (1u << vtExtended) | (1u << vtDateTime) | (1u << vtCurrency);
  // Text targets also accept vtNone, which TextOfEveryKind shows printing as empty text.
  constexpr uint32_t texts = (1u << vtNone) | integers | (1u << vtDouble) | (1u << vtExtended) |
                             (1u << vtCurrency) | (1u << vtChar) | (1u << vtString) | (1u << vtBoolean) |
                             (1u << vtWordBool) | (1u << vtDateTime) | (1u << vtANSIChar) |
                             (1u << vtANSIString);
  struct Target {
    const char* prefix;
    uint32_t accepted;
    std::function<void(const TQmVariant&)> convert;
  };
  // Every message is the target's prefix followed by the kind's name, with nothing else.
  const Target targets[] = {
      {"Incompatible type in variant to byte conversion: ", integers,
       [](auto& v) { (void)static_cast<uint8_t>(v); }},
      {"Incompatible type in variant to smallint conversion: ", integers,
       [](auto& v) { (void)static_cast<int16_t>(v); }},
      {"Incompatible type in variant to word conversion: ", integers,
       [](auto& v) { (void)static_cast<uint16_t>(v); }},
      {"Incompatible type in variant to int32 conversion: ", integers,
       [](auto& v) { (void)static_cast<int32_t>(v); }},
      {"Incompatible type in variant to uint32 conversion: ", integers,
       [](auto& v) { (void)static_cast<uint32_t>(v); }},
      {"Incompatible type in variant to int64 conversion: ", integers,
       [](auto& v) { (void)static_cast<int64_t>(v); }},
      {"Incompatible type in variant to uint64 conversion: ", integers,
       [](auto& v) { (void)static_cast<uint64_t>(v); }},
      {"Incompatible type in variant to double conversion: ", numeric,
       [](auto& v) { (void)static_cast<double>(v); }},
      {"Incompatible type in variant to extended conversion: ", numeric,
       [](auto& v) { (void)static_cast<long double>(v); }},
      {"Incompatible type in variant to currency conversion: ", numeric,
       [](auto& v) { (void)static_cast<TCurrency>(v); }},
      {"Incompatible type in variant to boolean conversion: ", (1u << vtBoolean) | (1u << vtWordBool),
       [](auto& v) { (void)static_cast<bool>(v); }},
      {"Incompatible type in variant to pointer conversion: ", (1u << vtPointer) | (1u << vtObj),
       [](auto& v) { (void)static_cast<void*>(v); }},
      {"Incompatible type in variant to datetime conversion: ",
       (1u << vtSysDate) | (1u << vtSysTime) | (1u << vtDateTime),
       [](auto& v) { (void)static_cast<TDateTimeValue>(v); }},
      {"Incompatible type in variant to char conversion: ", (1u << vtChar) | (1u << vtANSIChar),
       [](auto& v) { (void)static_cast<char16_t>(v); }},
      {"Incompatible type in variant to ansichar conversion: ", (1u << vtChar) | (1u << vtANSIChar),
       [](auto& v) { (void)static_cast<char>(v); }},
      {"Incompatible type in variant to string conversion: ", texts,
       [](auto& v) { (void)static_cast<std::u16string>(v); }},
      {"Incompatible type in variant to ansistring conversion: ", texts,
       [](auto& v) { (void)static_cast<std::string>(v); }},
      {"Incompatible type in variant to Tbytes conversion: ",
       (1u << vtString) | (1u << vtANSIString) | (1u << vtBytes),
       [](auto& v) { (void)static_cast<TBytes>(v); }},
      {"Incompatible type in variant to COMObject conversion: ", 1u << vtCOMObj,
       [](auto& v) { (void)static_cast<TDispatchRef>(v); }},
  };
  for (const Target& t : targets) {
    for (int k = 0; k < kSimpleKindCount; ++k) {
      const auto kind = static_cast<TVtxType>(k);
      const TQmVariant v = Sample(kind);
      const std::string error = ConvertErrorOf([&] { t.convert(v); });
      if (t.accepted & (1u << k))
        EXPECT_EQ(error, "") << t.prefix << KindName(kind);
      else
        EXPECT_EQ(error, t.prefix + KindName(kind));
    }
  }
}

TEST(VariantConvert, RealNumbersAndCurrency) {
  EXPECT_EQ(static_cast<double>(Cur(15000)), 1.5);
  // A SysTime converts to double as its raw count, not as a fraction of a day.
  EXPECT_EQ(static_cast<double>(SysTime(36000000)), 36000000.0);
  EXPECT_EQ(static_cast<double>(DateTime(43000.25)), 43000.25);
  // long double holds UInt64 max exactly in this check.
  EXPECT_EQ(static_cast<long double>(TQmVariant(kMaxU64)), 18446744073709551615.0L);
  EXPECT_EQ(static_cast<double>(TQmVariant(int64_t{-3})), -3.0);

  // Currency conversion scales by 10000 and rounds half to even. 0.03125 is 312.5 units and
  // becomes 312, and 0.09375 is 937.5 units and becomes 938. Negative values behave the same way.
  const std::pair<TQmVariant, int64_t> toCurrency[] = {
      {TQmVariant(1.5), 15000},
      {TQmVariant(0.03125), 312},
      {TQmVariant(0.09375), 938},
      {TQmVariant(-0.03125), -312},
      {TQmVariant(-0.09375), -938},
      // Decimal "ties" are not ties as doubles: 0.00005 lies just above 0.5 units, 0.00015 just below 1.5.
      {TQmVariant(0.00005), 1},
      {TQmVariant(0.00015), 1},
      {Cur(7), 7},
      {TQmVariant(int32_t{-2}), -20000},
      {TQmVariant(int64_t{922337203685477}), 9223372036854770000},
      {TQmVariant(int64_t{-922337203685477}), -9223372036854770000},
      {TQmVariant(uint64_t{5}), 50000},
      {DateTime(0.5), 5000}};
  for (const auto& [v, scaled] : toCurrency)
    EXPECT_EQ(static_cast<TCurrency>(v).Scaled, scaled) << KindName(v.varType);

  // Scaled by 10000, 922337203685477 gives 9223372036854770000, which fits. One more whole unit
  // gives 9223372036854780000, which is beyond 9223372036854775807 and raises, as do 1e15, NaN and
  // -1e300.
  const TQmVariant outOfRange[] = {TQmVariant(int64_t{922337203685478}),
                                   TQmVariant(int64_t{-922337203685478}),
                                   TQmVariant(uint64_t{922337203685478}),
                                   TQmVariant(1e15),
                                   TQmVariant(std::nan("")),
                                   TQmVariant(-1e300)};
  for (const TQmVariant& v : outOfRange) EXPECT_THROW((void)static_cast<TCurrency>(v), EInvalidOp);
}

TEST(VariantConvert, BooleanPointerDateAndCharacters) {
  // WordBool is true for any non-zero value.
  EXPECT_TRUE(static_cast<bool>(WordBool(5)));
  EXPECT_FALSE(static_cast<bool>(WordBool(0)));
  EXPECT_TRUE(static_cast<bool>(TQmVariant(true)));

  int a = 0, b = 0;
  // Both the Pointer and the Obj kinds give back the stored address.
  EXPECT_EQ(static_cast<void*>(Ptr(&a)), &a);
  EXPECT_EQ(static_cast<void*>(Obj(&b)), &b);

  // The test fixes SysDate 693594 at DateTime 0.0. SysTime 36000000 is one twenty-fourth of a day,
  // since a day has 864000000 of its units; SysTime 863999999 prints as 23:59:59.9999 further on.
  EXPECT_EQ(static_cast<TDateTimeValue>(SysDate(693594)).Value, 0.0);
  EXPECT_EQ(static_cast<TDateTimeValue>(SysTime(36000000)).Value, 1.0 / 24);
  // Day 0 lies before day 1, the first valid day, and raises.
  EXPECT_THROW((void)static_cast<TDateTimeValue>(SysDate(0)), sysu::EConvertError);

  EXPECT_EQ(static_cast<char16_t>(TQmVariant(u'\x416')), u'\x416');
  EXPECT_EQ(static_cast<char16_t>(TQmVariant('A')), u'A');
  EXPECT_EQ(static_cast<char>(TQmVariant(u'A')), 'A');
  EXPECT_EQ(static_cast<char>(TQmVariant(u'\x4E2D')), '?');  // no single byte in the code page
  // A Cyrillic letter goes through the system code page and back.
  const std::string ansi = plat::Utf16ToAnsi(u"\x416");
  // Checked only when the system code page maps the letter to a single byte, so the test also runs
  // on code pages that lack it.
  if (ansi.size() == 1) {
    EXPECT_EQ(static_cast<char>(TQmVariant(u'\x416')), ansi[0]);
    EXPECT_EQ(static_cast<char16_t>(TQmVariant(ansi[0])), u'\x416');
  }
}

TEST(VariantConvert, TextOfEveryKind) {
  // The settings are set here explicitly, so the expected texts do not depend on the machine's
  // locale.
  TFormatSettings fs;
  fs.DecimalSeparator = u",";
  fs.ShortDateFormat = u"dd.MM.yyyy";
  fs.LongTimeFormat = u"H:mm:ss";
  // Worked values: 1.0/3 prints 15 significant digits as 0,333333333333333, and 2.0/3 rounds its
  // last digit up to 7. 1234567890123456 needs 16 integer digits, so it switches to E15. -0.0
  // prints 0, and a negative date-time such as -1.25 prints the time from the fraction's
  // magnitude.
  const std::pair<TQmVariant, std::u16string> cases[] = {
      {TQmVariant(), u""},
      {TQmVariant(uint8_t{200}), u"200"},
      {TQmVariant(int16_t{-5}), u"-5"},
      {TQmVariant(uint16_t{65535}), u"65535"},
      {TQmVariant(int32_t{-2147483647 - 1}), u"-2147483648"},
      {TQmVariant(uint32_t{4294967295u}), u"4294967295"},
      {TQmVariant(std::numeric_limits<int64_t>::min()), u"-9223372036854775808"},
      {TQmVariant(kMaxU64), u"18446744073709551615"},
      {TQmVariant(1.5), u"1,5"},
      {Extended(-2.25), u"-2,25"},
      {TQmVariant(0.0), u"0"},
      {TQmVariant(-0.0), u"0"},
      {TQmVariant(100.0), u"100"},
      {TQmVariant(1.0 / 3), u"0,333333333333333"},
      {TQmVariant(2.0 / 3), u"0,666666666666667"},
      {TQmVariant(123456789012345.0), u"123456789012345"},
      {TQmVariant(999999999999999.0), u"999999999999999"},
      {TQmVariant(1234567890123456.0), u"1,23456789012346E15"},
      {TQmVariant(1e15), u"1E15"},
      {TQmVariant(1e300), u"1E300"},
      {TQmVariant(0.00001), u"0,00001"},
      {TQmVariant(0.0000123), u"0,0000123"},
      {TQmVariant(0.000001), u"1E-6"},
      {TQmVariant(-1.5e-7), u"-1,5E-7"},
      {TQmVariant(std::nan("")), u"NAN"},
      {TQmVariant(-HUGE_VAL), u"-INF"},
      {Cur(15000), u"1,5"},
      {Cur(10000), u"1"},
      {Cur(-1), u"-0,0001"},
      {Cur(0), u"0"},
      {Cur(std::numeric_limits<int64_t>::min()), u"-922337203685477,5808"},
      {TQmVariant(u'Z'), u"Z"},
      {TQmVariant(u"text"), u"text"},
      {TQmVariant('z'), u"z"},
      {TQmVariant("ansi"), u"ansi"},
      {TQmVariant(true), u"True"},
      {TQmVariant(false), u"False"},
      {WordBool(5), u"True"},
      {WordBool(0), u"False"},
      {SysDate(1), u"01.01.0001"},
      {SysTime(863999999), u"23:59:59.9999"},
      {DateTime(43000), u"22.09.2017"},
      {DateTime(43000.25), u"22.09.2017 6:00:00"},
      {DateTime(0.5), u"30.12.1899 12:00:00"},
      {DateTime(-1.25), u"29.12.1899 6:00:00"},
  };
  for (const auto& [v, text] : cases) {
    EXPECT_EQ(v.ToString(fs), text) << KindName(v.varType);
    // The ANSI form must equal the UTF-16 form passed through the system code page.
    EXPECT_EQ(v.ToAnsiString(fs), plat::Utf16ToAnsi(text)) << KindName(v.varType);
  }
  // 8-bit texts are taken as they are; UTF-16 ones go through the code page.
  const std::string cyrillic = plat::Utf16ToAnsi(u"\x416\x436");
  EXPECT_EQ(TQmVariant(cyrillic).ToAnsiString(fs), cyrillic);
  EXPECT_EQ(TQmVariant(cyrillic).ToString(fs), u"\x416\x436");
  EXPECT_EQ(TQmVariant(u"\x416\x436").ToAnsiString(fs), cyrillic);
  // Dates before day 1, beyond the day range, or NaN raise EConvertError when printed.
  EXPECT_THROW((void)SysDate(0).ToString(fs), sysu::EConvertError);
  EXPECT_THROW((void)DateTime(-693594.5).ToString(fs), sysu::EConvertError);
  EXPECT_THROW((void)DateTime(1e300).ToString(fs), sysu::EConvertError);
  EXPECT_THROW((void)DateTime(std::nan("")).ToString(fs), sysu::EConvertError);
}

TEST(VariantConvert, ByteArrays) {
  const TQmVariant bytes(TBytes{1, 2, 3});
  // Casting a Bytes variant to TBytes shares the same array, as SameArray checks.
  const TBytes same = static_cast<TBytes>(bytes);
  EXPECT_TRUE(same.SameArray(bytes.vBytes));

  const TQmVariant ansi("ab");
  EXPECT_EQ(static_cast<TBytes>(ansi).ToVector(), (std::vector<uint8_t>{'a', 'b'}));
  TQmVariant text(u"ab");
  // Bytes taken from text form a separate array: changing the text afterwards leaves them as they
  // were.
  const TBytes fromText = static_cast<TBytes>(text);
  text.SetElement(1, TQmVariant(u'x'));
  EXPECT_EQ(fromText.ToVector(), (std::vector<uint8_t>{'a', 'b'}));
  const std::string cyrillic = plat::Utf16ToAnsi(u"\x416");
  // UTF-16 text goes through the system code page on its way to bytes.
  EXPECT_EQ(static_cast<TBytes>(TQmVariant(u"\x416")).ToVector(),
            std::vector<uint8_t>(cyrillic.begin(), cyrillic.end()));
}

TEST(VariantConvert, FromThePlatformVariant) {
  // Builds a platform variant with the given type code and lets the setter fill the payload before
  // the conversion.
  auto pv = [](uint16_t type, auto setter) {
    TPlatformVariant p;
    p.VType = type;
    setter(p);
    return TQmVariant(p);
  };
  auto none = [](TPlatformVariant&) {};
  // Both empty and null come in as the null variant.
  EXPECT_TRUE(pv(pvEmpty, none).IsNULL());
  EXPECT_TRUE(pv(pvNull, none).IsNULL());
  const TQmVariant i2 = pv(pvInt16, [](auto& p) { p.VInt16 = -300; });
  EXPECT_EQ(i2.varType, vtSmallint);
  EXPECT_EQ(i2.vSmallint, -300);
  // A signed 8-bit value has no kind of its own and widens to Smallint. In the same way, a Single
  // widens to Double.
  const TQmVariant i1 = pv(pvInt8, [](auto& p) { p.VInt8 = -1; });
  EXPECT_EQ(i1.varType, vtSmallint);
  EXPECT_EQ(i1.vSmallint, -1);
  EXPECT_EQ(pv(pvInt32, [](auto& p) { p.VInt32 = -7; }).vInt32, -7);
  const TQmVariant r4 = pv(pvSingle, [](auto& p) { p.VSingle = 1.5f; });
  EXPECT_EQ(r4.varType, vtDouble);
  EXPECT_EQ(r4.vDouble, 1.5);
  EXPECT_EQ(pv(pvDouble, [](auto& p) { p.VDouble = 2.5; }).vDouble, 2.5);
  const TQmVariant cy = pv(pvCurrency, [](auto& p) { p.VCurrency = 12345; });
  EXPECT_EQ(cy.varType, vtCurrency);
  EXPECT_EQ(cy.vCurrency, 12345);
  const TQmVariant date = pv(pvDate, [](auto& p) { p.VDate = 43000.5; });
  EXPECT_EQ(date.varType, vtDateTime);
  EXPECT_EQ(date.vDateTime, 43000.5);
  // All three wide text codes map to String, and both ANSI codes map to ANSIString.
  for (uint16_t code : {uint16_t{pvOleStr}, uint16_t{pvUString}, uint16_t{pvUStringArg}}) {
    const TQmVariant s = pv(code, [](auto& p) { p.VText = u"wide"; });
    EXPECT_EQ(s.varType, vtString);
    EXPECT_EQ(s.vString, u"wide");
  }
  for (uint16_t code : {uint16_t{pvAnsiString}, uint16_t{pvAnsiStringArg}}) {
    const TQmVariant s = pv(code, [](auto& p) { p.VAnsiText = "narrow"; });
    EXPECT_EQ(s.varType, vtANSIString);
    EXPECT_EQ(s.vANSIString, "narrow");
  }
  EXPECT_EQ(pv(pvDispatch, none).varType, vtCOMObj);
  // A platform boolean of -1 is stored as 1.
  const TQmVariant b = pv(pvBoolean, [](auto& p) { p.VBool = -1; });
  EXPECT_EQ(b.varType, vtBoolean);
  EXPECT_EQ(b.vBoolean, 1);
  EXPECT_EQ(pv(pvUInt8, [](auto& p) { p.VUInt8 = 250; }).vByte, 250);
  EXPECT_EQ(pv(pvUInt16, [](auto& p) { p.VUInt16 = 65000; }).vWord, 65000);
  EXPECT_EQ(pv(pvUInt32, [](auto& p) { p.VUInt32 = 4000000000u; }).vUInt32, 4000000000u);
  EXPECT_EQ(pv(pvInt64, [](auto& p) { p.VInt64 = -5; }).vInt64, -5);
  EXPECT_EQ(pv(pvUInt64, [](auto& p) { p.VUInt64 = kMaxU64; }).vUInt64, kMaxU64);

  // Codes that are not handled raise with the numeric code in the message. The array and
  // by-reference flags are rejected even on an element type accepted alone, so a byte array does
  // not come back in.
  for (uint16_t code : {uint16_t{10}, uint16_t{12}, uint16_t{13}, uint16_t{14}, uint16_t{pvArray | pvUInt8},
                        uint16_t{pvByRef | pvInt32}, uint16_t{257}}) {
    EXPECT_EQ(ConvertErrorOf([&] { (void)pv(code, none); }),
              "Incompatible type in platform variant to variant conversion: " + std::to_string(code));
  }
}

TEST(VariantConvert, ToThePlatformVariant) {
  // Kinds without a platform code of their own go out under another one: SysDate and SysTime as
  // Int32, Extended as Double, Char as UString, ANSIChar as AnsiString, WordBool as Boolean, and
  // Bytes as an array of UInt8.
  const std::pair<TQmVariant, uint16_t> codes[] = {{TQmVariant(), pvNull},
                                                   {Sample(vtCOMObj), pvDispatch},
                                                   {TQmVariant(uint8_t{1}), pvUInt8},
                                                   {TQmVariant(int16_t{1}), pvInt16},
                                                   {TQmVariant(uint16_t{1}), pvUInt16},
                                                   {TQmVariant(1), pvInt32},
                                                   {SysDate(5), pvInt32},
                                                   {SysTime(5), pvInt32},
                                                   {TQmVariant(1u), pvUInt32},
                                                   {TQmVariant(1.0), pvDouble},
                                                   {Extended(1), pvDouble},
                                                   {TQmVariant(u'c'), pvUString},
                                                   {TQmVariant(u"s"), pvUString},
                                                   {TQmVariant(true), pvBoolean},
                                                   {WordBool(2), pvBoolean},
                                                   {DateTime(1), pvDate},
                                                   {TQmVariant(int64_t{1}), pvInt64},
                                                   {TQmVariant(uint64_t{1}), pvUInt64},
                                                   {Cur(1), pvCurrency},
                                                   {TQmVariant('a'), pvAnsiString},
                                                   {TQmVariant("a"), pvAnsiString},
                                                   {TQmVariant(TBytes{1}), pvArray | pvUInt8}};
  for (const auto& [v, code] : codes)
    EXPECT_EQ(static_cast<TPlatformVariant>(v).VType, code) << KindName(v.varType);

  EXPECT_EQ(static_cast<TPlatformVariant>(SysDate(700000)).VInt32, 700000);
  // A WordBool of 2 goes out as -1.
  EXPECT_EQ(static_cast<TPlatformVariant>(WordBool(2)).VBool, -1);
  EXPECT_EQ(static_cast<TPlatformVariant>(TQmVariant(u'c')).VText, u"c");
  EXPECT_EQ(static_cast<TPlatformVariant>(TQmVariant('a')).VAnsiText, "a");
  EXPECT_EQ(static_cast<TPlatformVariant>(TQmVariant(TBytes{4, 5})).VArray, (std::vector<uint8_t>{4, 5}));
  // The Pointer, Variant and Obj kinds have no platform form and raise.
  for (TVtxType kind : {vtPointer, vtVariant, vtObj}) {
    EXPECT_EQ(ConvertErrorOf([&] { (void)static_cast<TPlatformVariant>(Sample(kind)); }),
              "Incompatible type in variant to platform variant conversion: " + KindName(kind));
  }
  // Round trips of every kind the platform variant carries back.
  const TQmVariant roundTrip[] = {TQmVariant(uint8_t{7}),  TQmVariant(int16_t{-7}), TQmVariant(uint16_t{7}),
                                  TQmVariant(-7),          TQmVariant(7u),          TQmVariant(-7.5),
                                  TQmVariant(u"w"),        TQmVariant(true),        DateTime(2.5),
                                  TQmVariant(int64_t{-7}), TQmVariant(kMaxU64),     Cur(-75000),
                                  TQmVariant("a")};
  // The list holds only kinds that come back as themselves. Char, SysDate, WordBool, Extended and
  // Bytes change kind or cannot come back.
  for (const TQmVariant& v : roundTrip) {
    const TQmVariant back(static_cast<TPlatformVariant>(v));
    EXPECT_EQ(back.varType, v.varType);
    // Both the kind and the value must survive the trip.
    EXPECT_TRUE(back == v) << KindName(v.varType);
  }
}

TEST(VariantConvert, ElementAccess) {
  const TQmVariant text(u"ab");
  // Strings are indexed from 1 and byte arrays from 0. For "ab", indexes 0 and 3 fail, and for two
  // bytes, index 2 fails.
  const TQmVariant first = text.GetElement(1);
  EXPECT_EQ(first.varType, vtChar);
  EXPECT_EQ(first.vChar, u'a');
  const TQmVariant ansi("xy");
  EXPECT_EQ(ansi.GetElement(2).varType, vtANSIChar);
  EXPECT_EQ(ansi.GetElement(2).vANSIChar, 'y');
  const TQmVariant bytes(TBytes{7, 8});
  EXPECT_EQ(bytes.GetElement(0).varType, vtByte);
  EXPECT_EQ(bytes.GetElement(0).vByte, 7);
  EXPECT_EQ(ConvertErrorOf([&] { (void)TQmVariant(true).GetElement(0); }),
            "Incompatible type in get variant element: Boolean");
  for (int32_t bad : {0, 3, -1}) EXPECT_FALSE(ConvertErrorOf([&] { (void)text.GetElement(bad); }).empty());
  EXPECT_FALSE(ConvertErrorOf([&] { (void)bytes.GetElement(2); }).empty());

  TQmVariant a(TBytes{1, 2});
  // Copying a Bytes variant shares its array, so a write through either copy shows in the other.
  TQmVariant b = a;
  a.SetElement(0, TQmVariant(uint8_t{9}));
  EXPECT_EQ(b.vBytes.ToVector(), (std::vector<uint8_t>{9, 2}));
  b.SetElement(1, TQmVariant(int32_t{0x1FF}));  // cut to a byte
  EXPECT_EQ(a.vBytes[1], 0xFF);

  TQmVariant s(u"ab");
  // Strings are independent after a copy: setting an element of s leaves t unchanged.
  TQmVariant t = s;
  s.SetElement(2, TQmVariant('z'));
  EXPECT_EQ(s.vString, u"az");
  EXPECT_EQ(t.vString, u"ab");
  // A failed set, whether from the wrong kind or an index out of range, leaves the string as it
  // was.
  EXPECT_EQ(ConvertErrorOf([&] { s.SetElement(1, TQmVariant(5)); }),
            "Incompatible type in variant to char conversion: Int32");
  EXPECT_EQ(s.vString, u"az");
  EXPECT_FALSE(ConvertErrorOf([&] { s.SetElement(3, TQmVariant(u'q')); }).empty());
  EXPECT_EQ(s.vString, u"az");

  TQmVariant n("ab");
  // An ANSI string accepts a UTF-16 char and stores 'Q' in the first place.
  n.SetElement(1, TQmVariant(u'Q'));
  EXPECT_EQ(n.vANSIString, "Qb");
  TQmVariant d(1.5);
  EXPECT_EQ(ConvertErrorOf([&] { d.SetElement(1, TQmVariant(u'Q')); }),
            "Incompatible type in set variant element: Double");
}

TEST(VariantConvert, TextParsers) {
  // Hex can be written with the prefix $, 0x, 0X or X after an optional sign. Leading blanks are
  // skipped, trailing ones are not. The minimum is reachable as "-$8000000000000000".
  const std::pair<std::u16string, int64_t> ints[] = {
      {u"$FF", 255},
      {u"0x1f", 31},
      {u"X10", 16},
      {u"  -0X10", -16},
      {u"+42", 42},
      {u"-0", 0},
      {u"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {u"-9223372036854775808", std::numeric_limits<int64_t>::min()},
      {u"-$8000000000000000", std::numeric_limits<int64_t>::min()}};
  for (const auto& [text, value] : ints) EXPECT_EQ(VarStrToInt64(text), value) << kittest::U8(text);
  // Rejected inputs include empty text, bare prefixes, trailing blanks, doubled signs, values one
  // past INT64_MAX in decimal or hex, decimals and a non-ASCII digit. Every message ends with the
  // rejected text.
  for (std::u16string bad : {u"12a", u"", u" ", u"0x", u"$", u"1 ", u"--1", u"9223372036854775808",
                             u"$8000000000000000", u"1.0", u"\x661"}) {
    EXPECT_EQ(ConvertErrorOf([&] { (void)VarStrToInt64(bad); }),
              "(113972) Error converting _StrToInt64. Val: " + kittest::U8(bad));
  }

  // Unsigned parsing takes the full 64-bit range and the same prefixes and blanks, but "-5" is
  // rejected.
  EXPECT_EQ(VarStrToUInt64(u"18446744073709551615"), kMaxU64);
  EXPECT_EQ(VarStrToUInt64(u" +$ff"), 255u);
  for (std::u16string bad : {u"18446744073709551616", u"-5", u"", u"12a"}) {
    EXPECT_EQ(ConvertErrorOf([&] { (void)VarStrToUInt64(bad); }),
              "(436323) Error converting _StrToUInt64. Val: " + kittest::U8(bad));
  }

  // Only '.' separates decimals. An exponent that underflows gives 0, while one that overflows is
  // rejected.
  const std::pair<std::u16string, double> doubles[] = {
      {u"1.5", 1.5},   {u"  -2.5e3", -2500}, {u".5", 0.5},  {u"1.", 1},
      {u"+1E+2", 100}, {u"1e-400", 0},       {u"0.1", 0.1}, {u"00000000000000000000000000001e-330", 0},
      {u"7", 7}};
  for (const auto& [text, value] : doubles) EXPECT_EQ(VarStrToDouble(text), value) << kittest::U8(text);
  // Infinity, NaN, hex floats, bare signs or points, missing exponent digits and trailing blanks
  // are all rejected.
  for (std::u16string bad :
       {u"1,5", u"1e400", u"inf", u"nan", u"0x1p3", u"", u"+", u"1e", u".", u"1.5 ", u"e5"}) {
    EXPECT_EQ(ConvertErrorOf([&] { (void)VarStrToDouble(bad); }),
              "(733168) Error converting _StrToDouble. Val: " + kittest::U8(bad));
  }

  // Matches "true" and "false" in any letter case, but without trimming. Digits and other words
  // are rejected.
  for (std::u16string yes : {u"true", u"True", u"TRUE", u"tRuE"}) EXPECT_TRUE(VarStrToBool(yes));
  EXPECT_FALSE(VarStrToBool(u"False"));
  for (std::u16string bad : {u" TRUE", u"TRUE ", u"yes", u"1", u""})
    EXPECT_FALSE(ConvertErrorOf([&] { (void)VarStrToBool(bad); }).empty()) << kittest::U8(bad);
}

}  // namespace
