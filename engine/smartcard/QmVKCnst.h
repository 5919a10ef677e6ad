// The on-screen keyboard library's file name, its dialog parameter ids and the codes of the PIN-entry
// wrappers.
#pragma once

#include <cstdint>

namespace smartcard {

inline constexpr char16_t kVKLibraryName[] = u"QmVK.DLL";

// Parameter ids of SetParamData.
inline constexpr int32_t kVKParamInputField = 101;  // IntValue 1, ValueName the field, Text the prompt
inline constexpr int32_t kVKParamMaxLength = 109;   // IntValue the maximum length, ValueName the field
inline constexpr int32_t kVKParamFlag = 113;        // Text "TRUE" or "FALSE"
inline constexpr int32_t kVKParamCaption = 105;     // Text the window caption
inline constexpr int32_t kVKParamHint = 106;        // Text the hint line

inline constexpr char16_t kVKPassField[] = u"Pass";

// Codes of the wrappers; any other non-zero code is the library's own.
inline constexpr int32_t kVKOk = 0;
inline constexpr int32_t kVKLibraryMissing = 1;
inline constexpr int32_t kVKShowMissing = 10;
inline constexpr int32_t kVKSetParamDataMissing = 11;
inline constexpr int32_t kVKEntryMissing = 13;  // NewForm, GetInputValue or Close
// The dialog was confirmed without any input: a refusal, never an empty PIN.
inline constexpr int32_t kVKNoInput = 14;

}  // namespace smartcard
