// The wrapper's construction, binding and destruction, the toolkit's error convention and the password
// callback the toolkit calls for a token PIN.
#include "ccom3x_dll.h"

#include <cstring>

#include "DbugIntf.h"
#include "KtGenUtilFiles.h"
#include "QmVKLib.h"

namespace comcrypt {

namespace {

void Log(std::string_view text) {
  if (fnd::IsDebugCallbackSet()) fnd::DebugLogUtf8(text);
}

// Writes through a volatile pointer so the zeroing stores to memory about to be released or reused
// are not dropped as dead stores; used for PIN buffers and the cached secret key.
void Wipe(void* data, std::size_t size) {
  volatile uint8_t* p = static_cast<uint8_t*>(data);
  for (std::size_t i = 0; i < size; ++i) p[i] = 0;
}

}  // namespace

// A function-local static, so there is one set for the whole process, shared by every wrapper
// object and by the toolkit's callback, created on first call.
TTokenPasswordCallbacks& TokenPasswordCallbacks() {
  static TTokenPasswordCallbacks callbacks;
  return callbacks;
}

// The abonent list is created before any early return, so it exists even when no toolkit is
// loaded; FIsLibraryLoaded is set only when the ccom module handle is present, and the destructor
// relies on it.
TCCom3x_DLL::TCCom3x_DLL(TCCom3xDll_loader* Loader) {
  Log("Init engine - empty skpath.");
  FAbonentList = std::make_unique<TAbonentList>();
  TCCom3xDll_loader* loader = Loader ? Loader : ProcessLoader();
  if (!loader || !loader->CCom3x_DllHandle) return;
  FIsLibraryLoaded = true;
  Bind(*loader);
}

// Binding order matters: ccom entries come from the ccom module and the ccomio set is cleared; the
// ccomio set is then taken from the io module; if that module is absent or any listed entry or the
// setter is missing, the whole ccomio set is rebound from ccom, replacing every pointer taken from
// the io module.
void TCCom3x_DLL::Bind(TCCom3xDll_loader& Loader) {
  plat::ModuleHandle ccom = Loader.CCom3x_DllHandle;
  // Everything but ccomio's 22 from ccom.dll.
#define CCOM_BIND(name, conv, result, params) F##name = plat::FindFunction<ccom::T##name>(ccom, #name);
  CCOM_ENTRY_POINTS(CCOM_BIND)
#undef CCOM_BIND
#define CCOM_CLEAR(name, conv, result, params) F##name = nullptr;
  CCOMIO_ENTRY_POINTS(CCOM_CLEAR)
#undef CCOM_CLEAR
  FCCOM_TokenSetPasswordCallback = nullptr;

  bool ioComplete = false;
  if (plat::ModuleHandle io = Loader.CComIO_DllHandle) {
    Log("FCCom3xDll_loader.CComIO_DllHandle present!");
#define CCOM_BIND_IO(name, conv, result, params) F##name = plat::FindFunction<ccom::T##name>(io, #name);
    CCOMIO_ENTRY_POINTS(CCOM_BIND_IO)
#undef CCOM_BIND_IO
    FCCOM_TokenSetPasswordCallback = FCADB_set_token_passwd_callback;
    // Every ccomio pointer listed here must be non-null, the setter included, for the io module to
    // be kept.
    ioComplete = FPSE_CTX_new && FPSE_CTX_write && FPSE_CTX_read && FERR_set_last_error &&
                 FERR_get_last_error && FERR_print_errors_file && FERR_get_errors && FERR_remove_state &&
                 FCCLIB_mem_free && FCCLIB_mem_clear_free && FCADB_write_file && FCADB_read_file &&
                 FCADB_file_exists && FCADB_is_dir && FCADB_access && FCADB_erase_file && FCADB_mkdir &&
                 FCADB_rmdir && FCCOM_TokenSetPasswordCallback;
  } else {
    Log("FCCom3xDll_loader.CComIO_DllHandle NOT present!");
  }
  if (!ioComplete) {
    Log("FCCom3xDll_loader.CComIO_DllHandle NOT load!");
#define CCOM_BIND_FROM_CCOM(name, conv, result, params) \
  F##name = plat::FindFunction<ccom::T##name>(ccom, #name);
    CCOMIO_ENTRY_POINTS(CCOM_BIND_FROM_CCOM)
#undef CCOM_BIND_FROM_CCOM
    FCCOM_TokenSetPasswordCallback =
        plat::FindFunction<ccom::TETOKEN_set_passwd_callback>(ccom, ccom::kSetterName);
    if (FCCOM_TokenSetPasswordCallback) {
      Log("Read FETOKEN_set_passwd_callback from CCOM_TokenSetPasswordCallback");
    } else {
      // Falls back to the setter's older export name when the current one is not exported.
      FCCOM_TokenSetPasswordCallback =
          plat::FindFunction<ccom::TETOKEN_set_passwd_callback>(ccom, ccom::kOldSetterName);
      if (FCCOM_TokenSetPasswordCallback)
        Log("Read FETOKEN_set_passwd_callback from ETOKEN_set_passwd_callback");
    }
  }
  bool all = true;
#define CCOM_CHECK(name, conv, result, params) all = all && (F##name != nullptr || IsOptional(#name));
  auto IsOptional = [](const char* name) {
    return std::strcmp(name, "GOSTH_file_digest") == 0 || std::strcmp(name, "CADB_token_logout") == 0 ||
           std::strcmp(name, "CADB_token_get_id") == 0 || std::strcmp(name, "CADB_token_get_label") == 0;
  };
  CCOM_ENTRY_POINTS(CCOM_CHECK)
#undef CCOM_CHECK
  FIsAllFunctionInited = all;
}

// Exceptions are swallowed because a destructor must not throw. Logout runs only when a token path
// was recorded and the optional logout entry is bound, while the secret key is wiped in every
// case.
TCCom3x_DLL::~TCCom3x_DLL() {
  try {
    if (FIsLibraryLoaded) {
      ResetCash();
      ClearCommonKeyCash();
      if (!FSKTokenPath.empty() && FCADB_token_logout) FCADB_token_logout(FSKTokenPath.c_str());
    }
  } catch (...) {
  }
  Wipe(&FSelf_SK, sizeof(FSelf_SK));
}

// Each object keeps its own function, but the process-wide slot takes only the first non-null one;
// later calls neither replace it nor register the setter again.
void TCCom3x_DLL::SetOnPasswordRequest(eng::TPassRequestFunc Func) {
  FPassReqFunc = Func;
  TTokenPasswordCallbacks& process = TokenPasswordCallbacks();
  if (!process.Simple && Func) {
    process.Simple = Func;
    if (FCCOM_TokenSetPasswordCallback) {
      Log("SetPassReqFunc - FETOKEN_set_passwd_callback");
      FCCOM_TokenSetPasswordCallback(&SetPaswordForToken);
    }
  }
}

void TCCom3x_DLL::SetOnPasswordRequestEx(eng::TPassRequestExFunc Func) {
  FPassReqExFunc = Func;
  TTokenPasswordCallbacks& process = TokenPasswordCallbacks();
  if (!process.Extended && Func) {
    process.Extended = Func;
    if (FCCOM_TokenSetPasswordCallback) {
      Log("SetPassReqExFunc - FETOKEN_set_passwd_callback");
      FCCOM_TokenSetPasswordCallback(&SetPaswordForToken);
    }
  }
}

// Returns 0 when the error entry is unbound. With a non-empty ErrFile, non-empty error text is
// saved there and then released through the toolkit's allocator.
int32_t TCCom3x_DLL::GetToolkitError(const std::u16string& ErrFile) {
  if (!FERR_get_last_error) return 0;
  const auto code = static_cast<int32_t>(FERR_get_last_error());
  if (!ErrFile.empty() && FERR_get_errors) {
    if (char* text = FERR_get_errors()) {
      const std::size_t len = std::strlen(text);
      if (len) fnd::SaveBufferToFile(ErrFile, text, static_cast<int32_t>(len));
      if (FCCLIB_mem_free) FCCLIB_mem_free(text);
    }
  }
  return code;
}

// For example, Result 1 with Expected 1 gives 0; any other Result gives the toolkit's last error
// code.
int32_t TCCom3x_DLL::CheckToolkitResult(int32_t Result, const std::u16string& ErrFile, int32_t Expected) {
  return Result == Expected ? 0 : GetToolkitError(ErrFile);
}

// Trace: "A:\0001\key\" loses its trailing "\", so last=7 and before=2, which yields "0001". A
// path with no "\" or only a leading one gives an empty name.
std::string ExtractKeyNameFromTokenPath(const char* Path) {
  std::string path = Path ? Path : "";
  Log("ExtractKeyNameFromTokenPath - " + path);
  if (!path.empty() && path.back() == '\\') path.pop_back();
  const std::size_t last = path.rfind('\\');
  if (last == std::string::npos) return {};
  const std::size_t before = last == 0 ? std::string::npos : path.rfind('\\', last - 1);
  const std::size_t from = before == std::string::npos ? 0 : before + 1;
  return path.substr(from, last - from);
}

// Returns the number of bytes copied, or 0 when no password is obtained, Buf is null, Size is not
// positive, or an exception is thrown. The ANSI text is cut to Size-1 bytes; for example, Size 5
// and "123456" copy "1234" and a terminator.
int32_t CCOM_C SetPaswordForToken(char* Buf, int32_t Size, int32_t, void* UserData) {
  try {
    const char* path = static_cast<const char*>(UserData);
    std::string keyName = ExtractKeyNameFromTokenPath(path);
    // With no key name, the whole path is shown to the host.
    if (keyName.empty()) keyName = path ? path : "";
    Log("SetPaswordForToken - KeyName=" + keyName);
    const std::u16string wideName = plat::AnsiToUtf16(keyName);
    TTokenPasswordCallbacks& process = TokenPasswordCallbacks();
    // The host callbacks count characters: the buffer holds 512 of them.
    constexpr int32_t kChars = 512;
    char16_t buffer[kChars + 1] = {};
    std::u16string password;
    bool found = false;
    if (process.Extended) {
      if (process.Extended(wideName.c_str(), buffer, kChars)) {
        // Forces termination in case the host filled all 512 characters.
        buffer[kChars] = 0;
        password = buffer;
        found = true;
      }
    } else if (smartcard::LoadVKDLL()) {
      found = smartcard::RequestPin(wideName, password, -1, 0) == 0;
    } else if (process.Simple) {
      if (process.Simple(buffer, kChars)) {
        buffer[kChars] = 0;
        password = buffer;
        found = true;
      }
    }
    // The wide buffer is cleared on every path, whether or not a password was found.
    Wipe(buffer, sizeof(buffer));
    int32_t copied = 0;
    if (found && Buf && Size > 0) {
      std::string ansi = plat::Utf16ToAnsi(password);
      copied = static_cast<int32_t>(ansi.size() < static_cast<std::size_t>(Size) ? ansi.size() : Size - 1);
      std::memcpy(Buf, ansi.data(), static_cast<std::size_t>(copied));
      Buf[copied] = 0;
      Wipe(ansi.data(), ansi.size());
    }
    Wipe(password.data(), password.size() * sizeof(char16_t));
    return copied;
  } catch (...) {
    return 0;
  }
}

}  // namespace comcrypt
