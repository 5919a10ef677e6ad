// Helpers of the variant tests: records of the kinds that no conversion produces, one sample value of
// every kind, the expected error message, and a reader for result-kind matrices written as text.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "VarTypes.h"
#include "kittest.h"

namespace vartest {

using namespace vart;

inline TQmVariant Make(TVtxType kind) {
  TQmVariant v;
  v.varType = kind;
  return v;
}
inline TQmVariant SysDate(TSysDate d) {
  TQmVariant v = Make(vtSysDate);
  v.vSysDate = d;
  return v;
}
inline TQmVariant SysTime(TSysTime t) {
  TQmVariant v = Make(vtSysTime);
  v.vSysTime = t;
  return v;
}
inline TQmVariant WordBool(int16_t b) {
  TQmVariant v = Make(vtWordBool);
  v.vWordBool = b;
  return v;
}
inline TQmVariant Obj(void* p) {
  TQmVariant v = Make(vtObj);
  v.vObj = p;
  return v;
}
inline TQmVariant Extended(double d) { return TQmVariant(static_cast<long double>(d)); }
inline TQmVariant DateTime(double d) { return TQmVariant(TDateTimeValue{d}); }
inline TQmVariant Cur(int64_t scaled) { return TQmVariant(TCurrency{scaled}); }
inline TQmVariant Ptr(void* p) { return TQmVariant(p); }

// A non-zero sample of every simple kind (so that every supported operation on two samples succeeds).
inline TQmVariant Sample(TVtxType kind) {
  static int anchor = 0;
  switch (kind) {
    case vtNone:
      return TQmVariant();
    case vtCOMObj:
      return TQmVariant(TDispatchRef());
    case vtByte:
      return TQmVariant(uint8_t{3});
    case vtSmallint:
      return TQmVariant(int16_t{-2});
    case vtWord:
      return TQmVariant(uint16_t{5});
    case vtInt32:
      return TQmVariant(int32_t{7});
    case vtUInt32:
      return TQmVariant(uint32_t{9});
    case vtDouble:
      return TQmVariant(1.5);
    case vtExtended:
      return Extended(2.5);
    case vtChar:
      return TQmVariant(u'a');
    case vtString:
      return TQmVariant(u"bc");
    case vtBoolean:
      return TQmVariant(true);
    case vtWordBool:
      return WordBool(-1);
    case vtPointer:
      return Ptr(&anchor);
    case vtSysDate:
      return SysDate(700000);
    case vtSysTime:
      return SysTime(1000);
    case vtDateTime:
      return DateTime(43000.25);
    case vtVariant:
      return Make(vtVariant);
    case vtInt64:
      return TQmVariant(int64_t{11});
    case vtUInt64:
      return TQmVariant(uint64_t{13});
    case vtCurrency:
      return Cur(15000);
    case vtANSIChar:
      return TQmVariant('x');
    case vtANSIString:
      return TQmVariant("yz");
    case vtBytes:
      return TQmVariant(TBytes{1, 2});
    default:
      return Obj(&anchor);
  }
}

// The message an ELVarConvertError raised by f carries; "" when f raises nothing of that class.
inline std::string ConvertErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const ELVarConvertError& e) {
    return e.what();
  }
  return {};
}

inline std::string PairMessage(std::string_view prefix, TVtxType l, TVtxType r) {
  return std::string(prefix) + KindName(l) + " and " + KindName(r);
}

inline TVtxType KindOfAbbreviation(const std::string& a) {
  static const std::map<std::string, TVtxType> kinds = {
      {"B", vtByte},        {"Si", vtSmallint}, {"W", vtWord},     {"I", vtInt32},     {"U", vtUInt32},
      {"D", vtDouble},      {"E", vtExtended},  {"C", vtChar},     {"S", vtString},    {"SD", vtSysDate},
      {"DT", vtDateTime},   {"I64", vtInt64},   {"U64", vtUInt64}, {"Cu", vtCurrency}, {"AC", vtANSIChar},
      {"AS", vtANSIString}, {"Bo", vtBoolean},  {"WB", vtWordBool}};
  const auto it = kinds.find(a);
  EXPECT_NE(it, kinds.end()) << a;
  return it == kinds.end() ? vtNone : it->second;
}

// Reads a matrix written as "| left \ right | B | Si | ... |" lines: the first line names the right
// kinds, each further line a left kind and its cells ("–" unsupported; a mark in brackets is ignored).
// Result: [left][right] -> result kind, vtNone for unsupported pairs and for kinds outside the matrix.
using KindMatrix = std::array<std::array<TVtxType, kSimpleKindCount>, kSimpleKindCount>;

inline std::vector<std::string> Cells(const std::string& line) {
  std::vector<std::string> cells;
  std::stringstream in(line);
  std::string cell;
  std::getline(in, cell, '|');  // before the first bar
  while (std::getline(in, cell, '|')) {
    const auto b = cell.find_first_not_of(' '), e = cell.find_last_not_of(' ');
    cells.push_back(b == std::string::npos ? "" : cell.substr(b, e - b + 1));
  }
  if (!cells.empty() && cells.back().empty()) cells.pop_back();
  return cells;
}

inline KindMatrix ReadMatrix(const std::string& text) {
  KindMatrix m{};
  std::stringstream in(text);
  std::string line;
  std::vector<TVtxType> columns;
  while (std::getline(in, line)) {
    if (line.find('|') == std::string::npos) continue;
    const std::vector<std::string> cells = Cells(line);
    if (columns.empty()) {
      for (std::size_t i = 1; i < cells.size(); ++i) columns.push_back(KindOfAbbreviation(cells[i]));
      continue;
    }
    const TVtxType left = KindOfAbbreviation(cells[0]);
    EXPECT_EQ(cells.size(), columns.size() + 1) << line;
    for (std::size_t i = 1; i < cells.size() && i <= columns.size(); ++i) {
      std::string c = cells[i].substr(0, cells[i].find(' '));
      m[left][columns[i - 1]] = c == "–" ? vtNone : KindOfAbbreviation(c);
    }
  }
  return m;
}

}  // namespace vartest
