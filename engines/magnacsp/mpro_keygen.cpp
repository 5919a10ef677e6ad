// Key generation with its certificate request, the request's subject and extensions, the token slot of a
// new token key, and the deletion of the own key file.
//
// The library's request flags, distinguished name and extensions are settings of the whole process: a
// generation holds MProSettingsLock() exclusively from its first setting to its last call, so that two
// generations at once never mix their subjects. The current key is loaded and the own certificate
// copied before the lock is taken (the wrapper's locks come first).
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "KtGenUtil.h"
#include "mpro_dll.h"
#include "mpro_keygen_tables.h"
#include "mpro_tokens.h"
#include "mpro_worker.h"

namespace magnacsp {

namespace {

constexpr int32_t kObjectsExist = 180;  // PSE_Generation: the folder already holds objects

// True when path begins with "buffer:"; only the first seven characters are given to
// plat::CompareText, and a path shorter than the prefix never matches.
bool StartsWithBuffer(const std::u16string& path) {
  static constexpr std::u16string_view kBuffer = u"buffer:";
  return path.size() >= kBuffer.size() &&
         plat::CompareText(std::u16string_view(path).substr(0, kBuffer.size()), kBuffer, true) == 0;
}

// Gives the library's last token error for log lines; when the optional entry point is not bound
// it gives kErrLogoutUnsupported, so logging never calls through a null pointer.
int32_t LastTokenError() {
  TMProBinding& b = MPro();
  return b.FGetLastTokenError ? b.FGetLastTokenError() : kErrLogoutUnsupported;
}

}  // namespace

// Runs the public generation with ChangeSubj true, so the subject comes from the key generation
// parameters; the NewUID that only the own-certificate subject fills is dropped.
int32_t TMProDLL::GenerateNewSSK(TDateTime NewSKeyTimeOut, TMProKeyGenParams& KeyGenParams) {
  std::u16string newUID;
  return GenerateNewSEK(NewSKeyTimeOut, KeyGenParams, true, newUID);
}

// Refuses a request path of the buffer form before any lock or library call. GenerateNewSEKBuffer
// builds such a path itself and calls GenerateLocked directly.
int32_t TMProDLL::GenerateNewSEK(TDateTime NewSKeyTimeOut, TMProKeyGenParams& KeyGenParams, bool ChangeSubj,
                                 std::u16string& NewUID) {
  // "buffer:\<address>" makes the library write to that address: only GenerateNewSEKBuffer names one.
  if (StartsWithBuffer(KeyGenParams.ReqPath)) {
    Log("GenerateNewSEK - request path " + ToUtf8(KeyGenParams.ReqPath) + " refused");
    return kErrBadSettings;
  }
  return GenerateLocked(NewSKeyTimeOut, KeyGenParams, ChangeSubj, NewUID);
}

// The shared generation path. It builds the request flags, resolves the container (token slot, key
// file and directory) and makes sure the current key data are cached. It copies the own
// certificate, then under the settings lock sets flags, checks devices, sets extensions, creates
// the folder, sets the algorithm and subject, generates the keys and writes the request. The first
// non-zero code ends the run.
int32_t TMProDLL::GenerateLocked(TDateTime NewSKeyTimeOut, TMProKeyGenParams& P, bool ChangeSubj,
                                 std::u16string& NewUID) {
  TMProBinding& b = MPro();
  int32_t code = 0;
  // Cleared only when every required entry point is bound, so any token error logged below belongs
  // to this generation.
  if (FIsAllFunctionInited) b.FClearLastTokenError();
  if (!InitializeThreadData(code)) return code;
  // Flags start at 4. Example: hardware digest with RequestType 3 gives 4 | 0x40 | 0x30 = 0x74;
  // types other than 2 and 3 add nothing.
  uint32_t flags = 4;
  if (Params.UseHardwareDigest) flags |= 0x40;
  if (P.RequestType == 2) flags |= 0x10;
  if (P.RequestType == 3) flags |= 0x30;

  // The container.
  std::string path = ToAnsi(P.NewKeysPath);
  std::string keyFile;
  if (!path.empty()) {
    Log("Generate new PSE path: " + ToUtf8(P.NewKeysPath));
    // Only a non-empty path is searched for a slot; finding no matching slot stops the generation
    // before the settings lock is taken.
    if (!DetectTokenSlotForNewPSE(ToAnsi(P.NewKeysSlot), path)) return kErrNoSlotForNewKey;
  }
  if (Params.UseRealSecKey) {
    if (P.NewKeysPath.empty()) return kErrNoKeyContainer;
    keyFile = path;
    path = ToAnsi(ExtractPSEDir(FromAnsi(path)));
  }
  // The current key data are needed when the request is signed again (RequestType not 0) or when
  // the container comes from the current key. A thrown cache lookup counts as a miss, so EndRead
  // always follows BeginRead.
  if (P.RequestType != 0 || P.NewKeysPath.empty()) {
    BeginRead("GenerateNewSEK");
    bool cached = false;
    try {
      cached = GetCryptodataFromCache(true, false);
    } catch (...) {
    }
    EndRead("GenerateNewSEK");
    if (!cached) {
      code = LoadCryptoDataInCache(true, false, NewSKeyTimeOut);
      if (code != 0) return code;
    }
  }
  // No path given: the container is the current key's resolved directory, read under FSlotMutex.
  if (P.NewKeysPath.empty()) {
    {
      std::lock_guard<std::mutex> resolved(FSlotMutex);
      path = ToAnsi(Params.RealSecDir);
    }
    if (path.empty()) return kErrNoKeyContainer;
  }
  // The own certificate for the subject or the request's second signature, copied before the lock.
  std::vector<uint8_t> self;
  // A SelfCert file name counts as present without being read. Otherwise the certificate is copied
  // into self; a failed copy matters only when the subject or the second signature needs it.
  const bool selfFile = !Params.SelfCert.empty();
  const bool hasSelf = selfFile || CopySelfCertificate(self);

  fnd::TWriteLock settings(MProSettingsLock());
  // Set first, because the request call at the end reads these flags.
  b.FSetCertificateRequestFlags(flags);
  if (Params.UseHardwareDigest) {
    code = CheckHardwareDigestDevice(FromAnsi(path));
    if (code != 0) return code;
  }
  std::string prefix, rest;
  int32_t slot = -1;
  // For a path that ParseTokenPath accepts, the device is checked against P.TokenID before
  // anything is written to it.
  if (ParseTokenPath(path, prefix, rest, slot)) {
    code = CheckSecretKeyDeviceID(FromAnsi(prefix), path, P.TokenID, true);
    if (code != 0) return code;
  }
  code = SetRequestExtensions(P);
  if (code != 0) return code;
  code = b.FPSE_Generation(path.c_str(), 0, 0, 1);
  // A folder that already holds objects is reused rather than treated as an error.
  if (code != 0 && code != kObjectsExist) {
    Log("GenerateNewSEK - Error " + std::to_string(code) +
        " on PSE_Generation (LastTokenError=" + std::to_string(LastTokenError()) + ")");
    return code;
  }
  // When NewKeysAlg is not a valid index, the container decides the name: a PKCS11 path gets a
  // different default.
  code = b.FSetNewKeysAlgorithm(ParameterSetName(P.NewKeysAlg, path).c_str());
  if (code != 0) return code;
  // Reset before and after the subject is set, so a subject left by an earlier call never reaches
  // this request, and this one never reaches the next.
  b.FResetDistinguishedName();
  try {
    // Without ChangeSubj the subject is copied from the own certificate. With neither a SelfCert
    // file nor a copied certificate the code is kErrNoSelfCert and no key is generated.
    if (ChangeSubj)
      code = SetDN(P);
    else
      code = hasSelf ? SetDNFromSelfCert(NewUID, self) : kErrNoSelfCert;
    // With SetKeyPassword both password arguments get an empty string, otherwise null; the key
    // file is passed only for a real secret key.
    const char* password = P.SetKeyPassword ? "" : nullptr;
    const char* file = keyFile.empty() ? nullptr : keyFile.c_str();
    if (code == 0) {
      code = b.FNewKeysGenerationEx(path.c_str(), password, file, password, 0);
      if (code != 0)
        Log("GenerateNewSEK - Error " + std::to_string(code) +
            " on NewKeysGenerationEx (LastTokenError=" + std::to_string(LastTokenError()) + ")");
    }
    if (code == 0) {
      // For RequestType 0 no own certificate is passed (kCertFile with two nulls). Otherwise it is
      // the SelfCert file name, or the copied bytes with a pointer to their length as kCertBuffer.
      int32_t kind = mpro::kCertFile;
      const void* first = nullptr;
      const void* second = nullptr;
      const std::string selfName = ToAnsi(Params.SelfCert);
      // second points at selfLength, which lives until the request call has returned.
      const int32_t selfLength = static_cast<int32_t>(self.size());
      if (P.RequestType != 0) {
        if (selfFile) {
          first = selfName.c_str();
        } else if (!self.empty()) {
          kind = mpro::kCertBuffer;
          first = self.data();
          second = &selfLength;
        } else {
          code = kErrNoSelfCert;
        }
      }
      if (code == 0) {
        code = MakePSECertificateRequest(ToAnsi(P.ReqPath).c_str(), path.c_str(), file, nullptr, nullptr,
                                         kind, first, second);
        if (code != 0)
          Log("GenerateNewSEK - Error " + std::to_string(code) +
              " on MakePSECertificateRequestEx (LastTokenError=" + std::to_string(LastTokenError()) + ")");
      }
    }
  } catch (...) {
    // Any exception from the library calls ends as kErrException, and the subject reset below
    // still runs.
    code = kErrException;
  }
  b.FResetDistinguishedName();
  return code;
}

// Makes the request in memory. The library is given "buffer:\" plus the hex address of the local
// description array and writes there a text naming the request's address and length. The request
// is copied to ResBuffer and the library's buffer is freed. The caller's parameters are copied, so
// their ReqPath stays unchanged.
int32_t TMProDLL::GenerateNewSEKBuffer(TDateTime NewSKeyTimeOut, TMProKeyGenParams& KeyGenParams,
                                       void* ResBuffer, int32_t& ResBufSize, bool ChangeSubj,
                                       std::u16string& NewUID) {
  char description[mpro::kRequestDescriptionSize] = {};
  char target[48];
  // Example: an array at 0x7ffe1234abcd gives the target "buffer:\7ffe1234abcd".
  std::snprintf(target, sizeof target, "buffer:\\%" PRIxPTR, reinterpret_cast<uintptr_t>(description));
  TMProKeyGenParams params = KeyGenParams;
  params.ReqPath = FromAnsi(target);
  int32_t code = GenerateLocked(NewSKeyTimeOut, params, ChangeSubj, NewUID);
  // TokenID is copied back whether or not the generation succeeded.
  KeyGenParams.TokenID = params.TokenID;
  if (code != 0) return code;
  // Terminated here, so the parse below never reads past the array, whatever the library wrote.
  description[sizeof description - 1] = 0;
  uintptr_t address = 0;
  int64_t length = -1;
  const bool read = ParseRequestDescription(description, address, length);
  void* request = reinterpret_cast<void*>(address);
  if (!read) {
    if (request) MPro().FFreeBuffer(request);
    return kErrRequestDescription;
  }
  // A length above INT32_MAX cannot be reported. A missing or small buffer gets the needed size: a
  // 1500-byte request with ResBufSize 1024 returns kErrRequestBufferSmall and sets ResBufSize to
  // 1500. The request is freed on every path.
  if (length > INT32_MAX || !request) {
    code = kErrRequestDescription;
  } else if (!ResBuffer || ResBufSize < length) {
    ResBufSize = static_cast<int32_t>(length);
    code = kErrRequestBufferSmall;
  } else {
    std::memcpy(ResBuffer, request, static_cast<std::size_t>(length));
    ResBufSize = static_cast<int32_t>(length);
  }
  if (request) MPro().FFreeBuffer(request);
  return code;
}

// Makes the same call either directly or through RunOnWorker, with kErrException as RunOnWorker's
// second argument. The worker is used only when the thread flag is set and a hardware digest is in
// use.
int32_t TMProDLL::MakePSECertificateRequest(const char* ReqFile, const char* ReqKeyPSEDir,
                                            const char* ReqKeyFile, const char* SgnKeyPSEDir,
                                            const char* SgnKeyFile, int32_t CertParamType,
                                            const void* CertParam1, const void* CertParam2) {
  TMProBinding& b = MPro();
  auto call = [&] {
    return b.FMakePSECertificateRequestEx(ReqFile, ReqKeyPSEDir, ReqKeyFile, SgnKeyPSEDir, SgnKeyFile,
                                          CertParamType, CertParam1, CertParam2);
  };
  if (FNeedThreadFlag && Params.UseHardwareDigest) return RunOnWorker(call, kErrException);
  return call();
}

// Sets each non-empty field in the table's order, through its named setter or, for entries with an
// OID, through SetDistinguishedNameAttribute. The first non-zero code stops the rest. Parameters
// with every field empty leave the subject empty and return 0.
int32_t TMProDLL::SetDN(const TMProKeyGenParams& P) {
  TMProBinding& b = MPro();
  for (const TSubjectSetter& setter : SubjectSetters()) {
    const std::string value = ToUtf8(P.*(setter.Field));
    if (value.empty()) continue;
    const int32_t code = setter.Oid ? b.FSetDistinguishedNameAttribute(setter.Oid, value.c_str())
                                    : (b.*(setter.Setter))(value.c_str());
    if (code != 0) return code;
  }
  return 0;
}

// Copies every attribute of the own certificate's subject into the subject being built, reading
// the SelfCert file when one is named and the copied bytes otherwise. A common name gets its time
// stamp replaced by the current one, unless UIDs are of the SN type, and that name is returned in
// NewUID.
int32_t TMProDLL::SetDNFromSelfCert(std::u16string& NewUID, const std::vector<uint8_t>& Self) {
  TMProBinding& b = MPro();
  void* context =
      Params.SelfCert.empty()
          ? b.FMP_GetCertificateContext(mpro::kSourceBuffer, Self.data(), static_cast<int32_t>(Self.size()))
          : b.FMP_GetCertificateContext(mpro::kSourceFile, ToAnsi(Params.SelfCert).c_str(), 0);
  if (!context) return b.FGetMessageProLastError();
  void* name = nullptr;
  int32_t length = 0;
  int32_t code = kErrException;
  try {
    code = b.FMP_GetCertificateContextParam(context, mpro::kCertSubjectName, &name, &length);
    // The count is taken before the last error is read, so a failed count shows up as that error
    // and the loop does not run.
    const int32_t count = code == 0 ? b.FGetX509NameAttributeNumber(name, length) : 0;
    if (code == 0) code = b.FGetMessageProLastError();
    for (int32_t i = 0; code == 0 && i < count; ++i) {
      char* oid = b.FGetX509NameAttributeOID(name, length, i);
      char* value = oid ? b.FGetX509NameAttributeValue(name, length, i) : nullptr;
      if (!oid || !value) {
        code = b.FGetMessageProLastError();
        if (code == 0) code = kErrException;
      } else if (!IsUIDTypeSN() && std::strcmp(oid, "2.5.4.3") == 0) {
        NewUID = fnd::RemoveTimeStamp(FromUtf8(value)) + TimeStampNow();
        code = b.FSetDistinguishedNameAttribute(oid, ToUtf8(NewUID).c_str());
      } else {
        code = b.FSetDistinguishedNameAttribute(oid, value);
      }
      // Both strings are the library's buffers and are freed for each attribute, including on the
      // error path.
      if (oid) b.FFreeBuffer(oid);
      if (value) b.FFreeBuffer(value);
    }
  } catch (...) {
    code = kErrException;
  }
  // The subject name and the context are released whether or not the loop failed.
  if (name) b.FFreeBuffer(name);
  b.FMP_FreeCertificateContext(context);
  return code;
}

// Resets the extensions, then adds the sign tool, key usage, extended key usage and policies in
// that order, stopping at the first error. A part the library lacks or whose text is empty is
// skipped.
int32_t TMProDLL::SetRequestExtensions(const TMProKeyGenParams& P) {
  TMProBinding& b = MPro();
  if (!b.FResetExtensions) return 0;  // a library without extensions makes requests without any
  b.FResetExtensions();
  int32_t code = 0;
  if (P.SetSubjectSignTool != 0 && b.FSetSubjectSignTool) code = b.FSetSubjectSignTool();
  if (code == 0) code = SetKeyUsageExt(P.KeyUsage);
  if (code == 0) code = AddExtensionList(P.ExtendedKeyUsage, false);
  if (code == 0) code = AddExtensionList(P.CertificatePolicy, true);
  return code;
}

int32_t TMProDLL::SetKeyUsageExt(const std::u16string& Text) {
  TMProBinding& b = MPro();
  const std::string text = Trim(ToAnsi(Text));
  // A blank text, or a library without SetKeyUsage, adds no key usage and returns 0.
  if (text.empty() || !b.FSetKeyUsage) return 0;
  uint32_t flags = 0;
  int32_t second = 0;
  KeyUsageFlags(text, flags, second, [this](const std::string& line) { Log(line); });
  const int32_t code = b.FSetKeyUsage(flags, second);
  if (code == 0)
    Log("SetKeyUsage " + text + "(" + std::to_string(flags) + ")");
  else
    Log("Error " + std::to_string(code) + " SetKeyUsage " + text);
  return code;
}

// Adds each comma-separated item with its number, 0 when none is given, and stops at the first
// error. Example: "A(1), ,B" adds A with 1 and B with 0, and the empty middle item is skipped.
int32_t TMProDLL::AddExtensionList(const std::u16string& Text, bool Policies) {
  TMProBinding& b = MPro();
  const std::string text = Trim(ToAnsi(Text));
  if (text.empty()) return 0;
  if (Policies ? !b.FAddCertificatePolicy : !b.FAddExtendedKeyUsage) return 0;
  for (const TExtensionItem& item : SplitItems(text)) {
    if (item.Name.empty()) continue;
    const int32_t code = Policies ? b.FAddCertificatePolicy(item.Name.c_str(), item.Number)
                                  : b.FAddExtendedKeyUsage(item.Name.c_str(), item.Number);
    if (code != 0) {
      Log(std::string("Error ") + std::to_string(code) +
          (Policies ? " AddCertificatePolicy " : " AddExtendedKeyUsage ") + item.Name);
      return code;
    }
  }
  return 0;
}

// Only a token path without a slot number is changed. An empty reader name, a path ParseTokenPath
// rejects, or a path with a slot already returns true unchanged. Otherwise slots 0 to 9 are tried
// in turn; the first whose upper-cased name contains the reader name wins, so "abc" matches a slot
// named "XABC 01".
bool TMProDLL::DetectTokenSlotForNewPSE(const std::string& ReaderName, std::string& Path) {
  Log("DetectTokenSlotForNewPSE - detect " + ToUtf8(FromAnsi(ReaderName)) + " for " + ToUtf8(FromAnsi(Path)));
  std::string prefix, rest;
  int32_t slot = -1;
  if (ReaderName.empty() || !ParseTokenPath(Path, prefix, rest, slot) || slot != -1) return true;
  const std::string wanted = UpperAnsi(ReaderName);
  for (int32_t n = 0; n <= 9; ++n) {
    const std::string candidate = prefix + std::to_string(n) + ":" + rest;
    std::string name;
    // A slot whose name cannot be read is skipped.
    if (ReadTokenInfo(FromAnsi(candidate), mpro::kTokenSlotName, name) != 0) continue;
    Log("DetectTokenSlotForNewPSE - " + ToUtf8(FromAnsi(candidate)) +
        ": TOKEN_SLOT_NAME_PARAM = " + ToUtf8(FromAnsi(name)));
    if (UpperAnsi(name).find(wanted) != std::string::npos) {
      Path = candidate;
      Log("DetectTokenSlotForNewPSE - detected " + ToUtf8(FromAnsi(Path)));
      return true;
    }
  }
  Log("DetectTokenSlotForNewPSE - not detected " + ToUtf8(FromAnsi(ReaderName)) + " for " +
      ToUtf8(FromAnsi(Path)));
  return false;
}

// Finds the current key file, checks that it exists, asks the callback when one is given, and
// erases the file. Any answer other than 1 returns 0 and keeps the key; with no callback the key
// is deleted without asking.
int32_t TMProDLL::DeleteSelfKey(TDateTime NewSKeyTimeOut, eng::TDelKeyRequestFunc AskDelKeyRequest,
                                const void* aData, int32_t aSize) {
  Log("DeleteSelfKey - start");
  std::string path;
  int32_t code = GetSecKeyPath(NewSKeyTimeOut, path);
  if (code != 0) {
    Log("DeleteSelfKey - error " + std::to_string(code) + " detect key file");
    return code;
  }
  TMProBinding& b = MPro();
  const std::string shown = ToUtf8(FromAnsi(path));
  if (b.FFileExists(path.c_str()) == 0) {
    Log("DeleteSelfKey - key " + shown + " not found");
    return kErrKeyNotFound;
  }
  if (AskDelKeyRequest && AskDelKeyRequest(FromAnsi(path).c_str(), aData, aSize) != 1) {
    Log("DeleteSelfKey - delete key " + shown + " not confirmed");
    return 0;
  }
  // A deletion that failed is reported: the key is still there.
  code = b.FEraseAndRemoveFile(path.c_str());
  if (code != 0) {
    Log("DeleteSelfKey - error " + std::to_string(code) + " delete key " + shown);
    return code;
  }
  Log("DeleteSelfKey - key " + shown + " deleted");
  return 0;
}

}  // namespace magnacsp
