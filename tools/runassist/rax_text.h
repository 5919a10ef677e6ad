// Text routines of the installer helper: the command-line splitter, switch parsing and the small string
// helpers the file lists are built with. Plain C++, the same on every build.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rax {

using TStringList = std::vector<std::u16string>;

// Blanks and control characters (code <= 32) removed at both ends.
std::u16string Trim(std::u16string_view S);
std::u16string FromAscii(std::string_view S);
std::u16string IntToStr(int64_t Value);
// A whole text as a 32-bit integer: optional blanks in front, a sign, decimal digits or "$"/"0x" and
// hexadecimal digits. False for anything else (an empty text included) and for values out of range.
bool TryStrToInt(std::u16string_view S, int& Value);

// Splits a whole command line into arguments as a program receives them. Blanks (space, tab) separate
// arguments outside double quotes; a double quote opens or closes a quoted part and is dropped; a
// backslash is an ordinary character (so "C:\App\" ends at its quote). The first item is the program
// name.
TStringList SplitCommandLine(std::u16string_view CommandLine);

// Position (from 1) of the last occurrence of Sub in S; 0 when absent (or Sub is empty).
std::size_t LastPos(std::u16string_view Sub, std::u16string_view S);
// Cuts S at its first (FromEnd false) or last (FromEnd true) Ch. Part takes the piece before (front) or
// after (end) the character, S keeps the other piece. Without Ch: Part := S, S := "".
void SplitAtChar(std::u16string& S, char16_t Ch, bool FromEnd, std::u16string& Part);
// List := the pieces of Text between Ch characters (an empty trailing piece is not added).
void SplitString(std::u16string_view Text, char16_t Ch, TStringList& List);
// Every entry trimmed, empty entries removed.
void TrimStringList(TStringList& List);
// Begins with "/" or "\" or holds ":".
bool IsAbsolutePath(std::u16string_view Name);
// A name of at least two characters that begins and ends with Ch loses both.
std::u16string StripEnclosingChar(std::u16string_view Name, char16_t Ch);

// The characters between a first and last double quote (at least two characters, untrimmed);
// otherwise the text trimmed.
std::u16string UnquoteValue(std::u16string_view Text);
// An argument that begins with "-" or "/": all leading "-" and "/" removed give SwitchText; Key is the
// part before the first "=", Value the UnquoteValue of the part after it. Not a switch: all three empty.
void ParseSwitch(std::u16string_view Arg, std::u16string& SwitchText, std::u16string& Key,
                 std::u16string& Value);

}  // namespace rax
