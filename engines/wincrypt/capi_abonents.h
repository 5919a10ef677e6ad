// The file and text rules of correspondents' and CA certificates that need no provider: the name a
// certificate file is stored under, free numbered names in a folder, and the identifier text a web
// server gives for a client certificate. Plain C++, tested on every build.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace capi {

// The name a correspondent's certificate is filed under, without extension: its UID when that is a plain
// file name (capi_storerules.h), else its serial number's hex text, so that a UID holding path or device
// characters can never place or name a file of its choosing.
std::u16string AbonentFileStem(std::u16string_view UID, std::u16string_view SerialHex);

// Name when Folder + Name is free; else Base + N + Ext for the first N = 0, 1, 2, ... that is free, Ext
// being Name's extension from its last "." (none when it has no ".") and Base the text before it.
// Folder ends in a delimiter (or is empty).
std::u16string MakeUniqueFileName(std::u16string_view Folder, std::u16string_view Name);

// The fields of a certificate identifier text: "SSL CERTIFICATE IDENTIFICATOR:" CR LF, then the lines
// "CERT_SUBJECT:", "CERT_ISSUER:" and "CERT_SERIALNUMBER:" (each ended by CR LF or the end of the text).
struct TCertIdentFields {
  std::u16string Subject, Issuer, Serial;  // Serial without "-", upper-cased
};
// 0, or 2 when the header is missing, a label is missing or a field is empty. A label counts only at the
// start of a line, so text inside the subject cannot stand in for another field.
int32_t ParseCertIdent(std::u16string_view Text, TCertIdentFields& Fields);

// The value of the attribute Key (as named in the subject text, compared exactly) in a subject text of
// "key=value" parts separated by ",": the key counts only at the start or after a ", " separator outside
// quotes; the value runs to the next separating "," (or the end); a quoted value loses its quotes and
// its doubled inner quotes. Empty when the key is not there.
std::u16string SubjectAttribute(std::u16string_view Subject, std::u16string_view Key);

// The UID an identifier names for the "User UID Location" value: the serial for "SN", else the subject's
// attribute of the location keyword ("CN" when the location is empty; upper-cased). Empty when the
// subject lacks it (the stored certificates are then searched by serial number).
std::u16string CertIdentUID(const TCertIdentFields& Fields, std::u16string_view Location);

}  // namespace capi
