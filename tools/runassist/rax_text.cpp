/*
 * Text helpers behind the command line and the file lists: trimming, integer parsing, splitting
 * the raw command line into arguments and text into ","-parts, and breaking a switch into key and
 * value. Parts are copied out of the input, so the caller's text stays unchanged except where
 * SplitAtChar consumes S.
 */
#include "rax_text.h"

#include <limits>

namespace rax {

namespace {
// Every unit up to and including the blank counts, so tabs, CR and LF are trimmed too.
bool IsBlankOrControl(char16_t c) { return c <= u' '; }
bool IsSwitchChar(char16_t c) { return c == u'-' || c == u'/'; }
}  // namespace

std::u16string Trim(std::u16string_view S) {
  std::size_t b = 0, e = S.size();
  while (b < e && IsBlankOrControl(S[b])) ++b;
  while (e > b && IsBlankOrControl(S[e - 1])) --e;
  return std::u16string(S.substr(b, e - b));
}

std::u16string FromAscii(std::string_view S) { return std::u16string(S.begin(), S.end()); }

std::u16string IntToStr(int64_t Value) { return FromAscii(std::to_string(Value)); }

bool TryStrToInt(std::u16string_view S, int& Value) {
  std::size_t i = 0;
  while (i < S.size() && S[i] == u' ') ++i;
  bool negative = false;
  if (i < S.size() && (S[i] == u'+' || S[i] == u'-')) negative = S[i++] == u'-';
  unsigned base = 10;
  if (i < S.size() && S[i] == u'$') {
    base = 16;
    ++i;
  } else if (i + 1 < S.size() && S[i] == u'0' && (S[i + 1] == u'x' || S[i + 1] == u'X')) {
    base = 16;
    i += 2;
  }
  // A sign or hex prefix with no digits after it, or empty text, is rejected.
  if (i >= S.size()) return false;
  int64_t v = 0;
  for (; i < S.size(); ++i) {
    char16_t c = S[i];
    unsigned d;
    if (c >= u'0' && c <= u'9')
      d = c - u'0';
    else if (base == 16 && c >= u'a' && c <= u'f')
      d = c - u'a' + 10;
    else if (base == 16 && c >= u'A' && c <= u'F')
      d = c - u'A' + 10;
    else
      return false;
    v = v * base + d;
    // Values above 2^32 are rejected at once, which keeps v from overflowing however many digits
    // follow.
    if (v > int64_t{1} << 32) return false;
  }
  if (negative) v = -v;
  // Unsigned hex is read as a 32-bit pattern: "$FFFFFFFF" gives -1 and "0x80000000" gives the int
  // minimum. Decimal "4294967295" fails the range check below.
  if (base == 16 && !negative && v <= 0xFFFFFFFFll) v = static_cast<int32_t>(static_cast<uint32_t>(v));
  if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) return false;
  Value = static_cast<int>(v);
  return true;
}

// Quotes group without being kept: a "b c"d gives ["a", "b cd"], and "" on its own gives one empty
// argument.
TStringList SplitCommandLine(std::u16string_view CommandLine) {
  TStringList args;
  std::size_t i = 0, n = CommandLine.size();
  while (true) {
    while (i < n && (CommandLine[i] == u' ' || CommandLine[i] == u'\t')) ++i;
    if (i >= n) break;
    std::u16string arg;
    bool quoted = false;
    for (; i < n; ++i) {
      char16_t c = CommandLine[i];
      if (!quoted && (c == u' ' || c == u'\t')) break;
      // A quote only groups: it opens or closes a quoted part and is not part of the argument.
      if (c == u'"')
        quoted = !quoted;
      else
        arg += c;
    }
    args.push_back(std::move(arg));
  }
  return args;
}

// Gives the 1-based position of the last match, or 0 when there is none or Sub is empty: "b" in
// "abcb" gives 4.
std::size_t LastPos(std::u16string_view Sub, std::u16string_view S) {
  if (Sub.empty()) return 0;
  std::size_t p = S.rfind(Sub);
  return p == std::u16string_view::npos ? 0 : p + 1;
}

// Part gets the text before the first Ch (after the last one with FromEnd), and S keeps the rest
// without that Ch. "a,b,c" forward gives Part "a" and S "b,c". With no Ch, all of S moves to Part.
void SplitAtChar(std::u16string& S, char16_t Ch, bool FromEnd, std::u16string& Part) {
  std::size_t p = FromEnd ? S.rfind(Ch) : S.find(Ch);
  if (p == std::u16string::npos) {
    Part = std::move(S);
    S.clear();
    return;
  }
  if (FromEnd) {
    Part = S.substr(p + 1);
    S.erase(p);
  } else {
    Part = S.substr(0, p);
    S.erase(0, p + 1);
  }
}

// Empty inner parts stay but a trailing separator adds nothing: "a,,b," gives ["a", "", "b"], and
// empty text gives an empty list.
void SplitString(std::u16string_view Text, char16_t Ch, TStringList& List) {
  List.clear();
  std::u16string rest(Text), part;
  while (!rest.empty()) {
    SplitAtChar(rest, Ch, false, part);
    List.push_back(part);
  }
}

// Entries that are blank after trimming are dropped.
void TrimStringList(TStringList& List) {
  TStringList kept;
  kept.reserve(List.size());
  for (const std::u16string& s : List) {
    std::u16string t = Trim(s);
    if (!t.empty()) kept.push_back(std::move(t));
  }
  List.swap(kept);
}

// A leading slash or backslash, or a ":" anywhere, counts, so "C:x" is absolute.
bool IsAbsolutePath(std::u16string_view Name) {
  return (!Name.empty() && (Name[0] == u'/' || Name[0] == u'\\')) ||
         Name.find(u':') != std::u16string_view::npos;
}

// Only a name of at least two units with Ch at both ends loses them, so "\" alone stays as it is.
std::u16string StripEnclosingChar(std::u16string_view Name, char16_t Ch) {
  if (Name.size() >= 2 && Name.front() == Ch && Name.back() == Ch)
    return std::u16string(Name.substr(1, Name.size() - 2));
  return std::u16string(Name);
}

// Text inside the quotes is kept untrimmed; unquoted text is trimmed.
std::u16string UnquoteValue(std::u16string_view Text) {
  if (Text.size() >= 2 && Text.front() == u'"' && Text.back() == u'"')
    return std::u16string(Text.substr(1, Text.size() - 2));
  return Trim(Text);
}

// Any run of "-" and "/" is skipped, and the split is at the first "=": "--in=a=b" gives Key "in"
// and Value "a=b". An argument that is not a switch leaves all three empty.
void ParseSwitch(std::u16string_view Arg, std::u16string& SwitchText, std::u16string& Key,
                 std::u16string& Value) {
  SwitchText.clear();
  Key.clear();
  Value.clear();
  if (Arg.empty() || !IsSwitchChar(Arg[0])) return;
  std::size_t i = 0;
  while (i < Arg.size() && IsSwitchChar(Arg[i])) ++i;
  SwitchText = Arg.substr(i);
  std::size_t eq = SwitchText.find(u'=');
  if (eq == std::u16string::npos) {
    Key = SwitchText;
  } else {
    Key = SwitchText.substr(0, eq);
    Value = UnquoteValue(std::u16string_view(SwitchText).substr(eq + 1));
  }
}

}  // namespace rax
