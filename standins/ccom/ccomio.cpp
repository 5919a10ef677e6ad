// The input/output library of older toolkits: its 22 entries forward to the ccom library beside it, so
// both share one state (contexts, errors, logins). The ccom library is bound on first use and stays
// loaded with the process.
#include <type_traits>

#include "ccom_core.h"
#include "platform.h"

using namespace ccom;

CCOM_EXPORT void CCOM_STD CADB_set_token_passwd_callback(TETOKEN_passwd_callback Callback);
static_assert(std::is_same_v<decltype(&CADB_set_token_passwd_callback), TCADB_set_token_passwd_callback>);

namespace {

plat::ModuleHandle Toolkit() {
  static const plat::ModuleHandle module = [] {
    const std::u16string folder = plat::ExtractFilePath(plat::OwnModuleFileName());
    return plat::LoadModule(folder + kLibraryName);
  }();
  return module;
}

// The ccom entry of that name; nil when the library or the name is missing.
template <typename T>
T Bind(const char* name) {
  try {
    const plat::ModuleHandle module = Toolkit();
    return module ? plat::FindFunction<T>(module, name) : nullptr;
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

// Forwards a call; answers R{} when ccom lacks the entry.
#define CCS_FORWARD(name, ...)                    \
  static const T##name fn = Bind<T##name>(#name); \
  if (!fn) return decltype(fn(__VA_ARGS__))();    \
  return fn(__VA_ARGS__)

PSE_CTX* CCOM_STD PSE_CTX_new() { CCS_FORWARD(PSE_CTX_new); }
int32_t CCOM_STD PSE_CTX_write(PSE_CTX* Ctx) { CCS_FORWARD(PSE_CTX_write, Ctx); }
int32_t CCOM_STD PSE_CTX_read(PSE_CTX* Ctx) { CCS_FORWARD(PSE_CTX_read, Ctx); }
void CCOM_STD ERR_set_last_error(uint32_t Code) { CCS_FORWARD(ERR_set_last_error, Code); }
uint32_t CCOM_STD ERR_get_last_error() {
  static const TERR_get_last_error fn = Bind<TERR_get_last_error>("ERR_get_last_error");
  return fn ? fn() : kErrNotSupported;
}
void CCOM_STD ERR_print_errors_file(const char* Path) { CCS_FORWARD(ERR_print_errors_file, Path); }
char* CCOM_STD ERR_get_errors() { CCS_FORWARD(ERR_get_errors); }
void CCOM_STD ERR_remove_state(uint32_t ThreadId) { CCS_FORWARD(ERR_remove_state, ThreadId); }
void CCOM_STD CCLIB_mem_free(void* Memory) { CCS_FORWARD(CCLIB_mem_free, Memory); }
void CCOM_STD CCLIB_mem_clear_free(void* Memory, int32_t Len) {
  CCS_FORWARD(CCLIB_mem_clear_free, Memory, Len);
}
int32_t CCOM_C CADB_write_file(const char* Path, const void* Buf, int32_t Len) {
  CCS_FORWARD(CADB_write_file, Path, Buf, Len);
}
int32_t CCOM_C CADB_read_file(const char* Path, void* Buf, int32_t Len) {
  CCS_FORWARD(CADB_read_file, Path, Buf, Len);
}
int32_t CCOM_C CADB_file_exists(const char* Path) { CCS_FORWARD(CADB_file_exists, Path); }
int32_t CCOM_C CADB_is_dir(const char* Path) { CCS_FORWARD(CADB_is_dir, Path); }
int32_t CCOM_C CADB_access(const char* Path, int32_t Mode) { CCS_FORWARD(CADB_access, Path, Mode); }
int32_t CCOM_C CADB_erase_file(const char* Path) { CCS_FORWARD(CADB_erase_file, Path); }
int32_t CCOM_C CADB_mkdir(const char* Path, int32_t Mode) { CCS_FORWARD(CADB_mkdir, Path, Mode); }
int32_t CCOM_C CADB_rmdir(const char* Path, int32_t Flags) { CCS_FORWARD(CADB_rmdir, Path, Flags); }
void CCOM_STD CADB_set_token_passwd_callback(TETOKEN_passwd_callback Callback) {
  // Whatever name the ccom beside it exports the setter by.
  static const TCCOM_TokenSetPasswordCallback fn = [] {
    const auto current = Bind<TCCOM_TokenSetPasswordCallback>(kSetterName);
    return current ? current : Bind<TCCOM_TokenSetPasswordCallback>(kOldSetterName);
  }();
  if (fn) fn(Callback);
}
void CCOM_C CADB_token_logout(const char* Path) { CCS_FORWARD(CADB_token_logout, Path); }
int32_t CCOM_C CADB_token_get_id(const char* Path, char* Buf, int32_t* Len) {
  CCS_FORWARD(CADB_token_get_id, Path, Buf, Len);
}
int32_t CCOM_C CADB_token_get_label(const char* Path, char* Buf, int32_t* Len) {
  CCS_FORWARD(CADB_token_get_label, Path, Buf, Len);
}
