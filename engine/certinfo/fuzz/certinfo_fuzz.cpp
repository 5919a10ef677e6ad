// libFuzzer target: the DER reader and everything the certificate helpers build on it (certificates,
// requests, CMC, signed messages, reports) get arbitrary bytes. Any crash, leak, overflow or undefined
// behaviour is a finding; wrong answers are not looked at here.
#include <cstddef>
#include <cstdint>
#include <string>

#include "crtinfo.h"
#include "der.h"

namespace {

// Walks every element the reader accepts, as deep as it goes.
void Walk(der::TBytesView data, int depth) {
  der::TReader r(data);
  der::TElement e;
  while (r.Next(e)) {
    std::string oid;
    std::u16string text;
    der::TTime time;
    int64_t integer = 0;
    if (e.Tag == der::kOid) der::DecodeOid(e.Content, oid);
    if (e.Tag == der::kInteger) der::DecodeInteger(e.Content, integer);
    if (der::IsStringTag(e.Tag)) der::DecodeString(e.Tag, e.Content, text);
    der::DecodeTime(e, time);
    std::vector<uint8_t> storage;
    der::TBytesView bytes;
    der::StringBytes(e, storage, bytes);
    if (e.Constructed() && depth < der::kMaxDepth) Walk(e.Content, depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const der::TBytesView view(data, size);
  const crt::TBytes bytes(data, data + size);
  Walk(view, 0);

  crt::TIntelProvider& p = crt::IntelProvider();
  std::u16string report;
  crt::IntelGetReportByCert(bytes, report);
  crt::IntelGetReportByReq(bytes, report);

  crt::TBytes copy = bytes;
  crt::TCertInfo info;
  crt::IntelGetCertInfo(copy, info);
  crt::IntelGetSignInfo(data, static_cast<int32_t>(size), info);
  std::u16string uid;
  crt::IntelGetSignUID(data, static_cast<int32_t>(size), uid);
  std::string value;
  crt::IntelGetSignerUnauthAttr("1.2.3.4", data, static_cast<int32_t>(size), value);
  int32_t newSize = 0;
  if (crt::IntelAddSignerUnauthAttr("1.2.3.4", data, static_cast<int32_t>(size), "v", nullptr, newSize) ==
          0 &&
      newSize > 0) {
    crt::TBytes added(static_cast<std::size_t>(newSize));
    if (crt::IntelAddSignerUnauthAttr("1.2.3.4", data, static_cast<int32_t>(size), "v", added.data(),
                                      newSize) == 0)
      crt::IntelGetSignerUnauthAttr("1.2.3.4", added.data(), newSize, value);
  }
  crt::TBytes cert;
  p.GetSignCert(data, static_cast<int32_t>(size), cert);

  // The pieces on their own, as extensions and names would reach them.
  std::u16string text;
  p.NameToText(view, u"P", text);
  crt::TCertFields fields;
  for (const char* oid : {"2.5.29.15", "2.5.29.37", "2.5.29.14", "2.5.29.17", "2.5.29.18", "2.5.29.35",
                          "2.5.29.31", "2.5.29.2", "2.5.29.16", "1.3.6.1.4.1.3670.4.15"})
    fields.Extensions.push_back(crt::TExtension{oid, false, view});
  p.GetCertSKU(fields, text);
  p.GetCertPKU(fields, text);
  p.GetKeySPKId(fields, text);
  p.GetCertRGKeyNum(fields, text);
  p.GetCertCRLDp(fields, text);
  p.GetCertAuthorityKeyId(fields, text);
  p.GetCertKeyAttributes(fields, text);
  p.GetCertAltNames(fields, text);
  p.GetCertKeyUsagePeriod(fields, text);
  p.GetCertPreviousKeyIds(fields, text);
  p.GetCertSignatureLines(view, text);

  crt::TBytes pem = bytes;
  crt::DecodePEMCertificate(pem);
  return 0;
}
