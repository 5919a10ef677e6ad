// The file and token entries (C convention): files on disk, objects on the emulated tokens. Reading,
// writing, erasing and folder changes on a token need its PIN; existence queries, the identifier and
// the label do not.
#include <cstring>

#include "ccom_core.h"
#include "ccom_store.h"
#include "platform.h"

using namespace ccom;

namespace {

std::string Detail(const char* path) { return path ? path : "(nil)"; }

// Resolves a path; records the failure of the entry.
bool Locate(const char* entry, const char* path, ccs::Location& location) {
  if (const uint32_t code = ccs::Resolve(path, location)) {
    ccs::Fail(entry, code);
    return false;
  }
  // Removes any trailing delimiter so that the existence checks and folder removal below receive a
  // plain name.
  location.Native = plat::ExcludeTrailingDelimiter(location.Native);
  return true;
}

bool LoginFor(const char* entry, const ccs::Location& location, const char* path, bool write) {
  if (const uint32_t code = ccs::Login(location, path, write)) {
    ccs::Fail(entry, code);
    return false;
  }
  return true;
}

bool Exists(const std::u16string& native) {
  return plat::FileExists(native) || plat::DirectoryExists(native);
}

int32_t TokenText(const char* entry, const char* item, const char* Path, char* Buf, int32_t* Len) {
  // Len is required in both modes. When Buf is null, the call is a size query that stores the text
  // length in *Len and answers 1.
  return ccs::Run<int32_t>(entry, Detail(Path), [&]() -> int32_t {
    ccs::Location location;
    if (!Len) {
      ccs::Fail(entry, kErrParameter);
      return 0;
    }
    if (!Locate(entry, Path, location)) return 0;
    std::string value;
    // The identifier and label exist only for locations on a token, so plain file paths are
    // rejected as a parameter error.
    if (!location.Token) {
      ccs::Fail(entry, kErrParameter);
      return 0;
    }
    if (!ccs::TokenInfo(location, item, value)) {
      ccs::Fail(entry, kErrNotFound);
      return 0;
    }
    const auto length = static_cast<int32_t>(value.size());
    if (!Buf) {
      *Len = length;
      return 1;
    }
    // A buffer that is too small still receives the required length in *Len, so the caller can
    // retry with the right size.
    if (*Len < length) {
      *Len = length;
      ccs::Fail(entry, kErrParameter);
      return 0;
    }
    std::memcpy(Buf, value.data(), value.size());
    // The text is null-terminated after the copied bytes. On success *Len holds the length without
    // the terminator.
    Buf[length] = '\0';
    *Len = length;
    return 1;
  });
}

}  // namespace

int32_t CCOM_C CADB_write_file(const char* Path, const void* Buf, int32_t Len) {
  static const char* const entry = "CADB_write_file";
  return ccs::Run<int32_t>(entry, Detail(Path), [&]() -> int32_t {
    ccs::Location location;
    // A null Buf is accepted only with Len 0, which writes an empty file.
    if (Len < 0 || (!Buf && Len)) {
      ccs::Fail(entry, kErrParameter);
      return 0;
    }
    if (!Locate(entry, Path, location) || !LoginFor(entry, location, Path, true)) return 0;
    // Refuses to overwrite anything, whether a file or a folder of the same name, with kErrExists.
    if (Exists(location.Native)) {
      ccs::Fail(entry, kErrExists);
      return 0;
    }
    // Missing parent folders are created. The result is not checked, so a failure shows up as the
    // kErrWriteFile below.
    plat::ForceDirectories(plat::ExtractFileDir(location.Native));
    if (!ccs::WriteFileReplacing(location.Native, Buf, static_cast<std::size_t>(Len))) {
      ccs::Fail(entry, kErrWriteFile);
      return 0;
    }
    // Answers the number of bytes written, which is 0 for an empty file, the same value used for
    // failure.
    return Len;
  });
}

int32_t CCOM_C CADB_read_file(const char* Path, void* Buf, int32_t Len) {
  static const char* const entry = "CADB_read_file";
  return ccs::Run<int32_t>(entry, Detail(Path), [&]() -> int32_t {
    ccs::Location location;
    if (Len < 0 || (!Buf && Len)) {
      ccs::Fail(entry, kErrParameter);
      return 0;
    }
    // Reading a token object needs the PIN, but login is requested with write false.
    if (!Locate(entry, Path, location) || !LoginFor(entry, location, Path, false)) return 0;
    std::vector<uint8_t> data;
    // A folder at the path, or any failure of ccs::ReadWholeFile (which receives Len), is reported
    // as kErrNotFound.
    if (!plat::FileExists(location.Native) ||
        !ccs::ReadWholeFile(location.Native, data, static_cast<std::size_t>(Len))) {
      ccs::Fail(entry, kErrNotFound);
      return 0;
    }
    if (!data.empty()) std::memcpy(Buf, data.data(), data.size());
    return static_cast<int32_t>(data.size());
  });
}

int32_t CCOM_C CADB_file_exists(const char* Path) {
  static const char* const entry = "CADB_file_exists";
  return ccs::Run<int32_t>(entry, Detail(Path), [&]() -> int32_t {
    ccs::Location location;
    if (!Locate(entry, Path, location)) return 0;
    // Needs no login, and answers 0 for folders as well as for missing paths.
    return plat::FileExists(location.Native) ? 1 : 0;
  });
}

int32_t CCOM_C CADB_is_dir(const char* Path) {
  static const char* const entry = "CADB_is_dir";
  return ccs::Run<int32_t>(entry, Detail(Path), [&]() -> int32_t {
    ccs::Location location;
    if (!Locate(entry, Path, location)) return 0;
    return plat::DirectoryExists(location.Native) ? 1 : 0;
  });
}

int32_t CCOM_C CADB_access(const char* Path, int32_t Mode) {
  static const char* const entry = "CADB_access";
  return ccs::Run<int32_t>(entry, Detail(Path) + ", " + std::to_string(Mode), [&]() -> int32_t {
    ccs::Location location;
    // Mode must be one of 0, 2, 4 or 6. Beyond that check, only existence is tested: no login, no
    // permission check.
    if (Mode != 0 && Mode != 2 && Mode != 4 && Mode != 6) {
      ccs::Fail(entry, kErrParameter);
      return 0;
    }
    if (!Locate(entry, Path, location)) return 0;
    if (!Exists(location.Native)) {
      ccs::Fail(entry, kErrNotFound);
      return 0;
    }
    return 1;
  });
}

int32_t CCOM_C CADB_erase_file(const char* Path) {
  static const char* const entry = "CADB_erase_file";
  return ccs::Run<int32_t>(entry, Detail(Path), [&]() -> int32_t {
    ccs::Location location;
    if (!Locate(entry, Path, location) || !LoginFor(entry, location, Path, true)) return 0;
    if (!plat::FileExists(location.Native)) {
      // A folder at the path is a parameter error, and only a missing path is kErrNotFound.
      ccs::Fail(entry, plat::DirectoryExists(location.Native) ? kErrParameter : kErrNotFound);
      return 0;
    }
    // The size is taken before removal because the answer is built from it.
    const int64_t size = plat::FileSize(location.Native);
    if (!plat::RemoveFile(location.Native)) {
      ccs::Fail(entry, kErrIo);
      return 0;
    }
    // Answers the file's size capped at INT32_MAX, and never less than 1, so success is never 0.
    // For example, a 5-byte file answers 5, and an empty file answers 1.
    return size > 1 ? static_cast<int32_t>(std::min<int64_t>(size, INT32_MAX)) : 1;
  });
}

int32_t CCOM_C CADB_mkdir(const char* Path, int32_t Mode) {
  static const char* const entry = "CADB_mkdir";
  // Mode only appears in the log.
  return ccs::Run<int32_t>(entry, Detail(Path) + ", " + std::to_string(Mode), [&]() -> int32_t {
    ccs::Location location;
    if (!Locate(entry, Path, location) || !LoginFor(entry, location, Path, true)) return 0;
    if (Exists(location.Native)) {
      ccs::Fail(entry, kErrExists);
      return 0;
    }
    // Also creates any missing parent folders.
    if (!plat::ForceDirectories(location.Native)) {
      ccs::Fail(entry, kErrIo);
      return 0;
    }
    return 1;
  });
}

int32_t CCOM_C CADB_rmdir(const char* Path, int32_t Flags) {
  static const char* const entry = "CADB_rmdir";
  return ccs::Run<int32_t>(entry, Detail(Path) + ", " + std::to_string(Flags), [&]() -> int32_t {
    ccs::Location location;
    if (!Locate(entry, Path, location) || !LoginFor(entry, location, Path, true)) return 0;
    // An empty object name on a token means the token's root folder.
    if (location.Token && location.Object.empty()) {
      ccs::Fail(entry, kErrParameter);  // the token's root stays
      return 0;
    }
    if (!plat::DirectoryExists(location.Native)) {
      ccs::Fail(entry, kErrNotFound);
      return 0;
    }
    // Removal of a folder that still holds entries fails and is reported as kErrIo. Flags only
    // appear in the log.
    if (!plat::RemoveDir(location.Native)) {
      ccs::Fail(entry, kErrIo);
      return 0;
    }
    return 1;
  });
}

void CCOM_C CADB_token_logout(const char* Path) {
  static const char* const entry = "CADB_token_logout";
  ccs::RunVoid(entry, Detail(Path), [&] {
    ccs::Location location;
    // Logging out needs no PIN, only a path that resolves to a token.
    if (!Locate(entry, Path, location)) return;
    if (!location.Token) {
      ccs::Fail(entry, kErrParameter);
      return;
    }
    ccs::Logout(location.Device, location.Slot);
  });
}

int32_t CCOM_C CADB_token_get_id(const char* Path, char* Buf, int32_t* Len) {
  return TokenText("CADB_token_get_id", "id", Path, Buf, Len);
}

int32_t CCOM_C CADB_token_get_label(const char* Path, char* Buf, int32_t* Len) {
  return TokenText("CADB_token_get_label", "label", Path, Buf, Len);
}
