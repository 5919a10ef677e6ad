// Texts of ASN.1 times as the engine's reports and revocation checks show them.
#pragma once

#include <string>
#include <string_view>

#include "der.h"

namespace opentls {

// "Mmm dd hh:mm:ss yyyy GMT" (day blank-padded to two places; " GMT" only for a time in UTC) of a
// UTCTime or GeneralizedTime element, as libcrypto prints it; empty for a malformed time.
std::string PrintAsn1Time(const der::TElement& time);

// "Mmm dd hh:mm:ss yyyy GMT" to "dd-mm-yy hh:mm:ss"; from the year 2080 on the year keeps four digits.
// A month name that is not found counts as January; a year that is no number as 0. Text shorter than
// 20 characters gives an empty result.
std::string ConvertASN1TimeText(std::string_view text);

// The time text of an ASN.1 time: a value longer than 13 characters (the generalized form
// YYYYMMDDHHMMSSZ) as "DD-MM-YYYY HH:MM:SS" taken from its characters; any other value printed and
// converted (dd-mm-yy hh:mm:ss); empty for an empty or malformed value.
std::string GetTimeText(const der::TElement& time);

}  // namespace opentls
