// Certificate and request reports: names and dates are read from the DER, the public key is printed by
// the library.
#include "cert_report.h"

#include <algorithm>
#include <climits>
#include <vector>

#include "KtGenUtil.h"
#include "MIMECODE.h"
#include "asn1_time.h"
#include "cert_codec.h"
#include "der.h"
#include "opentls_codes.h"
#include "platform.h"

namespace opentls {

namespace {

// The control code passed to FBIO_ctrl to ask how many bytes are waiting in the memory BIO.
constexpr int kBioCtrlPending = 10;

// Pairs the dotted OID of a name attribute with the label printed before its value.
struct TLabel {
  std::string_view Oid;
  std::u16string_view Label;
};
// Only these entries appear in reports, in the order the name holds them.
constexpr TLabel kLabels[] = {
    {"2.5.4.3", u"CN="},
    {"2.5.4.6", u"C="},
    {"2.5.4.7", u"L="},
    {"2.5.4.8", u"S="},
    {"2.5.4.10", u"O="},
    {"2.5.4.11", u"OU="},
    {"1.2.840.113549.1.9.1", u"E="},
};

// The value is decoded by its tag: a UTF8String as UTF-8, a BMPString as big-endian two-byte
// units, and any other string type as ANSI bytes. An odd last byte of a BMPString is dropped, so 5
// bytes give 2 characters.
std::u16string EntryValue(const der::TElement& value) {
  const der::TBytesView bytes = value.Content;
  if (value.Tag == der::kUtf8String)
    return plat::Utf8ToUtf16({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
  if (value.Tag == der::kBmpString) {
    std::u16string text;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
      text += static_cast<char16_t>((bytes[i] << 8) | bytes[i + 1]);
    return text;
  }
  return plat::AnsiToUtf16({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

// The reported entries of a Name, each line prefixed. False when the name cannot be read.
bool AppendName(const der::TElement& name, std::u16string_view prefix, std::u16string& out) {
  // A Name is a SEQUENCE of SETs, each holding SEQUENCEs of OID and value. Any other shape fails
  // the whole name, and the lines already appended stay in out.
  if (name.Tag != der::kSequence) return false;
  der::TReader sets(name);
  der::TElement set;
  while (sets.Next(set)) {
    if (set.Tag != der::kSet) return false;
    der::TReader entries(set);
    der::TElement entry;
    while (entries.Next(entry)) {
      der::TReader fields(entry);
      der::TElement oid, value;
      std::string dotted;
      if (entry.Tag != der::kSequence || !fields.Expect(der::kOid, oid) || !fields.Next(value) ||
          !der::DecodeOid(oid.Content, dotted))
        return false;
      for (const TLabel& label : kLabels) {
        if (label.Oid != dotted) continue;
        out.append(prefix).append(label.Label).append(EntryValue(value)).append(u"\r\n");
        break;
      }
    }
    // Next returns false both at the end and on bad encoding; Failed tells the two apart.
    if (entries.Failed()) return false;
  }
  return !sets.Failed();
}

// RSA_print of the key with every LF as CR LF; empty when the library prints nothing.
std::u16string KeyText(const TOpenSSLFunctions& f, ossl::RSA* rsa) {
  struct TBioFree {
    const TOpenSSLFunctions* F;
    void operator()(ossl::BIO* b) const noexcept { F->FBIO_free(b); }
  };
  // The BIO is freed through the loaded FBIO_free on every return.
  std::unique_ptr<ossl::BIO, TBioFree> bio(f.FBIO_new(f.FBIO_s_mem()), {&f});
  // A failed print leaves codes in the library's queue; they are drained so that a later
  // LibraryFailure does not pick them up.
  if (!bio || f.FRSA_print(bio.get(), rsa, 0) <= 0) {
    TakeLibraryError(f);
    return {};
  }
  const long pending = f.FBIO_ctrl(bio.get(), kBioCtrlPending, 0, nullptr);
  // The pending count must fit in an int, the length that FBIO_read takes.
  if (pending <= 0 || pending > INT_MAX) return {};
  std::string text(static_cast<std::size_t>(pending), '\0');
  const int read = f.FBIO_read(bio.get(), text.data(), static_cast<int>(pending));
  // Only the bytes actually read are kept; a failed read gives empty text.
  text.resize(read > 0 ? static_cast<std::size_t>(read) : 0);
  std::u16string result;
  // Reserves room for about one CR per 32 characters, for the line endings that are added.
  result.reserve(text.size() + text.size() / 32);
  for (char c : text) {
    if (c == '\n') result += u'\r';
    result += static_cast<char16_t>(static_cast<unsigned char>(c));
  }
  return result;
}

// The "PKey=" block of a public key: 0, -16 or -70.
int32_t AppendKey(const TOpenSSLFunctions& f, TEvpPkeyPtr key, std::u16string_view whenEmpty,
                  std::u16string& out) {
  // key is taken by value, so the public key is freed when AppendKey returns, whatever the result.
  TRsaPtr rsa;
  if (int32_t rc = RsaOfKey(f, key.get(), rsa)) return rc;
  std::u16string text = KeyText(f, rsa.get());
  // When the library prints nothing, whenEmpty takes the place of the key text. The block always
  // ends with an empty line.
  out.append(u"PKey=\r\n").append(text.empty() ? whenEmpty : std::u16string_view(text)).append(u"\r\n\r\n");
  return 0;
}

}  // namespace

int32_t DecodeRequest(const TOpenSSLFunctions& f, const void* data, std::size_t size, TX509ReqPtr& request) {
  request.reset();
  // The size must fit the library's long length.
  if (!data || size == 0 || size > LONG_MAX) return kErrCertFormat;
  // decode returns nullptr for an empty buffer, so an empty Base64 result leads to kErrCertFormat.
  auto decode = [&f](const uint8_t* bytes, std::size_t length) {
    const unsigned char* p = bytes;
    return length ? f.Fd2i_X509_REQ(nullptr, &p, static_cast<long>(length)) : nullptr;
  };
  if (ossl::X509_REQ* r = decode(static_cast<const uint8_t*>(data), size)) {
    request = TX509ReqPtr(r, {f.FX509_REQ_free});
    return 0;
  }
  TakeLibraryError(f);  // the DER attempt's failure is expected for text
  const std::string_view text(static_cast<const char*>(data), size);
  std::size_t begin = text.find(fnd::kPemBeginRequest);
  // As with certificates, a missing begin marker means the text is read from its start, and a
  // missing end marker means it is read to its end.
  begin = begin == std::string_view::npos ? 0 : begin + fnd::kPemBeginRequest.size();
  std::size_t end = text.find(fnd::kPemEndRequest, begin);
  if (end == std::string_view::npos) end = text.size();
  const std::string_view body = text.substr(begin, end - begin);
  std::vector<uint8_t> der;
  fnd::SafeDecodeBuffer(body.data(), static_cast<int32_t>(body.size()), der);
  if (ossl::X509_REQ* r = decode(der.data(), der.size())) {
    request = TX509ReqPtr(r, {f.FX509_REQ_free});
    return 0;
  }
  TakeLibraryError(f);
  return kErrCertFormat;
}

namespace {

// The fields of a certificate's signed part up to the subject, as views into der (which must outlive
// them).
struct TTbsFields {
  der::TElement Issuer, Validity, Subject;
};

// der receives the certificate's DER and must outlive out, whose elements point into it.
int32_t ReadTbsFields(const TOpenSSLFunctions& f, ossl::X509* cert, std::vector<uint8_t>& der,
                      TTbsFields& out) {
  der::TElement certificate, tbs, version, serial, algorithm;
  if (!cert || !CertificateDer(f, cert, der) ||
      der::ParseSingle(der, der::kSequence, certificate, false) != der::TError::None)
    return kErrCertFormat;
  der::TReader outer(certificate);
  if (!outer.Expect(der::kSequence, tbs)) return kErrCertFormat;
  der::TReader fields(tbs);
  // Reads the fields in X.509 order (optional version, serial, signature algorithm, issuer,
  // validity, subject) and stops after the subject.
  fields.Optional(der::ContextConstructed(0), version);
  if (!fields.Expect(der::kInteger, serial) || !fields.Expect(der::kSequence, algorithm) ||
      !fields.Expect(der::kSequence, out.Issuer) || !fields.Expect(der::kSequence, out.Validity) ||
      !fields.Expect(der::kSequence, out.Subject))
    return kErrCertFormat;
  return 0;
}

}  // namespace

int32_t MakeCertReport(const TOpenSSLFunctions& f, ossl::X509* cert, std::u16string& report) {
  report.clear();
  std::vector<uint8_t> der;
  TTbsFields tbs;
  if (int32_t rc = ReadTbsFields(f, cert, der, tbs)) return rc;
  const der::TElement &issuer = tbs.Issuer, &subject = tbs.Subject;
  der::TElement notBefore, notAfter;
  der::TReader times(tbs.Validity);
  // Validity holds notBefore, then notAfter. Their tags are not checked here; each is passed to
  // GetTimeText as it is.
  if (!times.Next(notBefore) || !times.Next(notAfter)) return kErrCertFormat;

  std::string uid, sn;
  // The UID and the SN both come from the serial, but for a serial whose top bit is set the SN
  // keeps a leading zero byte.
  if (int32_t rc = CertificateUID(f, cert, uid)) return rc;
  if (int32_t rc = CertificateSN(f, cert, sn)) return rc;
  std::u16string text = u"UID=" + plat::AnsiToUtf16(uid) + u"\r\nSN=" + plat::AnsiToUtf16(sn) + u"\r\n";
  // Issuer lines get the prefix "I" (ICN=, IO=) and subject lines get none, so the issuer's
  // entries come before the subject's.
  if (!AppendName(issuer, u"I", text) || !AppendName(subject, u"", text)) return kErrCertFormat;
  text += u"NotBefore=" + plat::AnsiToUtf16(GetTimeText(notBefore)) + u" (GMT)\r\n";
  text += u"NotAfter=" + plat::AnsiToUtf16(GetTimeText(notAfter)) + u" (GMT)\r\n";
  if (int32_t rc =
          AppendKey(f, OwnPkey(f, f.FX509_get_pubkey(cert)), u"No RSA Key or Certificate Format Error", text))
    return rc;
  report = std::move(text);
  return 0;
}

int32_t MakeRequestReport(const TOpenSSLFunctions& f, ossl::X509_REQ* request, std::u16string& report) {
  report.clear();
  if (!request) return kErrCertFormat;
  // The request is encoded with the same two-call form, length then bytes, as WriteDer. A failure
  // gives the library's last code, or kErrCertFormat when its queue is empty.
  const int length = f.Fi2d_X509_REQ(request, nullptr);
  if (length <= 0) return LibraryFailure(f, kErrCertFormat);
  std::vector<uint8_t> der(static_cast<std::size_t>(length));
  unsigned char* p = der.data();
  if (f.Fi2d_X509_REQ(request, &p) != length) return LibraryFailure(f, kErrCertFormat);
  der::TElement outer, info, version, subject;
  if (der::ParseSingle(der, der::kSequence, outer, false) != der::TError::None) return kErrCertFormat;
  der::TReader parts(outer);
  if (!parts.Expect(der::kSequence, info)) return kErrCertFormat;
  der::TReader fields(info);
  // The request info starts with the version and then the subject; only the subject's entries go
  // into the report.
  if (!fields.Expect(der::kInteger, version) || !fields.Expect(der::kSequence, subject))
    return kErrCertFormat;
  std::u16string text;
  if (!AppendName(subject, u"", text)) return kErrCertFormat;
  if (int32_t rc = AppendKey(f, OwnPkey(f, f.FX509_REQ_get_pubkey(request)),
                             u"No RSA Key or Certificate Request Format Error", text))
    return rc;
  report = std::move(text);
  return 0;
}

int32_t MakeReportOfBuffer(const TOpenSSLFunctions& f, const void* data, std::size_t size,
                           std::u16string& report) {
  report.clear();
  TX509Ptr cert;
  // A failed certificate decode is ignored and the buffer is tried as a request. Errors therefore
  // come from the request path: bytes that are neither give DecodeRequest's kErrCertFormat.
  if (DecodeCertificate(f, data, size, cert) == 0) return MakeCertReport(f, cert.get(), report);
  TX509ReqPtr request;
  if (int32_t rc = DecodeRequest(f, data, size, request)) return rc;
  return MakeRequestReport(f, request.get(), report);
}

// Keeps every subject entry, labelled or not, unlike AppendName, which prints only the entries in
// kLabels. The tags of the sets and entries are not checked here.
int32_t CertificateSubject(const TOpenSSLFunctions& f, ossl::X509* cert, std::vector<TNameEntry>& entries) {
  entries.clear();
  std::vector<uint8_t> der;
  TTbsFields tbs;
  if (int32_t rc = ReadTbsFields(f, cert, der, tbs)) return rc;
  der::TReader sets(tbs.Subject);
  der::TElement set;
  while (sets.Next(set)) {
    der::TReader items(set);
    der::TElement entry;
    while (items.Next(entry)) {
      der::TReader parts(entry);
      der::TElement oid, value;
      TNameEntry item;
      if (!parts.Expect(der::kOid, oid) || !parts.Next(value) || !der::DecodeOid(oid.Content, item.Oid))
        return kErrCertFormat;
      item.Value = EntryValue(value);
      entries.push_back(std::move(item));
    }
    if (items.Failed()) return kErrCertFormat;
  }
  return sets.Failed() ? kErrCertFormat : 0;
}

void CopyReport(std::u16string_view report, char16_t* out) {
  // count leaves room for the terminator: a 3000-character report copies 2047 characters, then a
  // zero at index 2047.
  const std::size_t count = std::min<std::size_t>(report.size(), kMaxReportSize - 1);
  std::copy_n(report.data(), count, out);
  out[count] = u'\0';
}

}  // namespace opentls
