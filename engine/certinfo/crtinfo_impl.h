// Shared inside the certificate helpers only.
#pragma once

#include <string>
#include <string_view>

#include "crtinfo.h"

namespace crt {

int32_t AbsentCode();
int32_t TooSmallCode();
// The size protocol: nil buffer -> size stored, 0; too small -> size stored, tooSmall; else copied.
int32_t CopyBySizeProtocol(const void* data, std::size_t size, void* buffer, int32_t& bufSize,
                           int32_t tooSmall);
void Log(std::u16string_view text);
void CopyFirstElement(TBytesView data, TBytes& out);
const TExtension* FindExtension(const std::vector<TExtension>& list, std::string_view oid);
// The content a message carries: the encapsulated content of signed data, or the octets of a data
// message; storage keeps segmented (BER) content joined.
uint32_t MessageContent(TBytesView message, TBytesView& content, TBytes& storage);
// Display names of the OIDs the reports show (native build).
std::u16string BuiltInOIDName(std::string_view oid);

}  // namespace crt
