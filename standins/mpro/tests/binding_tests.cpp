// The stand-in's exports: every name of the interface header and nothing else, undecorated in the
// library's calling convention, and the copies that leave names out.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "kittest.h"
#include "mpro_library.h"
#include "platform.h"

namespace mptest {
namespace {

// Copies sizeof(T) bytes at offset into value in host byte order, and answers false when they do
// not all lie inside the file. The check subtracts instead of adding, so a huge offset cannot wrap
// around. Example: a 100-byte file, offset 98 and a 4-byte T give 100 - 98 = 2 < 4, so false and
// value is untouched.
template <class T>
bool Read(const std::string& file, std::size_t offset, T& value) {
  if (offset > file.size() || file.size() - offset < sizeof(T)) return false;
  std::memcpy(&value, file.data() + offset, sizeof(T));
  return true;
}

// Text from offset up to the first zero byte. An offset at or past the end gives empty text, and
// the string's own terminator stops a name that runs to the file's end.
std::string CString(const std::string& file, std::size_t offset) {
  if (offset >= file.size()) return {};
  return std::string(file.c_str() + offset);
}

#if defined(_WIN32)
// The names of a PE file's export directory.
std::set<std::string> ExportedNames(const std::string& file) {
  std::set<std::string> names;
  // pe is the PE header's offset, read at 0x3C. Every later field is relative to it, and any
  // failed read answers the empty set.
  uint32_t pe = 0;
  uint16_t machine = 0, sections = 0, optionalSize = 0, magic = 0;
  if (!Read(file, 0x3C, pe) || !Read(file, pe + 4, machine) || !Read(file, pe + 6, sections) ||
      !Read(file, pe + 20, optionalSize) || !Read(file, pe + 24, magic))
    return names;
  // A magic of 0x20B marks a 64-bit optional header, whose data directories begin 112 bytes in
  // instead of 96. The first directory is the export table; an RVA of 0 means the file exports
  // nothing.
  const std::size_t dataDirs = pe + 24 + (magic == 0x20B ? 112 : 96);
  uint32_t exportRva = 0;
  if (!Read(file, dataDirs, exportRva) || exportRva == 0) return names;
  const std::size_t sectionTable = pe + 24 + optionalSize;
  // Maps an RVA to a file offset through the 40-byte section headers (size at 8, address at 12,
  // raw offset at 20). An RVA in no section maps to file.size(), so each Read from there fails and
  // that directory or name is skipped.
  auto toOffset = [&](uint32_t rva) -> std::size_t {
    for (uint16_t i = 0; i < sections; ++i) {
      uint32_t size = 0, address = 0, raw = 0;
      const std::size_t s = sectionTable + i * 40u;
      Read(file, s + 8, size);
      Read(file, s + 12, address);
      Read(file, s + 20, raw);
      if (rva >= address && rva < address + size) return raw + (rva - address);
    }
    return file.size();
  };
  const std::size_t dir = toOffset(exportRva);
  uint32_t count = 0, namesRva = 0;
  // The export directory holds the name count at 24 and the RVA of the names table at 32. Each
  // table entry is a 4-byte RVA of a zero-terminated name.
  if (!Read(file, dir + 24, count) || !Read(file, dir + 32, namesRva)) return names;
  const std::size_t table = toOffset(namesRva);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t nameRva = 0;
    if (Read(file, table + i * 4u, nameRva)) names.insert(CString(file, toOffset(nameRva)));
  }
  return names;
}
#else
// The global functions an ELF shared object defines in its dynamic symbol table (64-bit).
std::set<std::string> ExportedNames(const std::string& file) {
  std::set<std::string> names;
  uint64_t shoff = 0;
  uint16_t shentsize = 0, shnum = 0;
  // Only 64-bit ELF files (class byte 2) are read. The section header table's offset, entry size
  // and count come from fixed places in the file header.
  if (file.size() < 64 || file[4] != 2 || !Read(file, 0x28, shoff) || !Read(file, 0x3A, shentsize) ||
      !Read(file, 0x3C, shnum))
    return names;
  for (uint16_t i = 0; i < shnum; ++i) {
    const std::size_t sh = shoff + std::size_t{i} * shentsize;
    uint32_t type = 0, link = 0;
    uint64_t offset = 0, size = 0, entsize = 0;
    // Only dynamic symbol tables are walked. Their link field names the string table section, and
    // symbol names are offsets into it.
    if (!Read(file, sh + 4, type) || type != 11 /* SHT_DYNSYM */) continue;
    Read(file, sh + 0x18, offset);
    Read(file, sh + 0x20, size);
    Read(file, sh + 0x28, link);
    Read(file, sh + 0x38, entsize);
    uint64_t strOffset = 0;
    Read(file, shoff + std::size_t{link} * shentsize + 0x18, strOffset);
    // A zero entry size ends the walk at once instead of looping forever.
    for (uint64_t s = offset; entsize && s + entsize <= offset + size; s += entsize) {
      uint32_t name = 0;
      uint8_t info = 0;
      uint16_t shndx = 0;
      Read(file, s, name);
      Read(file, s + 4, info);
      Read(file, s + 6, shndx);
      // Keeps global functions defined in some section. Section index 0 marks an undefined symbol
      // the object imports, so imports are left out.
      if ((info >> 4) == 1 /* GLOBAL */ && (info & 15) == 2 /* FUNC */ && shndx != 0)
        names.insert(CString(file, strOffset + name));
    }
  }
  return names;
}
#endif

// With withOptional false the header's optional entries are dropped, giving the names a copy built
// without them must export.
std::set<std::string> HeaderNames(bool withOptional) {
  std::set<std::string> names;
  for (const mpro::EntryPoint& e : mpro::kEntryPoints) {
    if (withOptional || !e.Optional) names.insert(e.Name);
  }
  return names;
}

// kEngineEntryPointCount splits the list: the entries before it are engine names, and the first
// one after it is optional. 105 names against 97 means eight are optional.
TEST(MProStandinBinding, HeaderListsTheEngineNamesFirstAndEightOptionalOnes) {
  EXPECT_STREQ(mpro::kEntryPoints[0].Name, "ClearLastTokenError");
  EXPECT_STREQ(mpro::kEntryPoints[mpro::kEngineEntryPointCount - 1].Name, "GetLastTokenError");
  EXPECT_STREQ(mpro::kEntryPoints[mpro::kEngineEntryPointCount].Name, "eTokenInserted");
  EXPECT_EQ(HeaderNames(true).size(), 105u);
  EXPECT_EQ(HeaderNames(false).size(), 97u);
}

#if defined(MPRO_STANDIN_CRYPTO)
// Each copy must export exactly the header's names, less the optional ones or the single name it
// leaves out.
TEST(MProStandinBinding, EachCopyExportsExactlyItsNames) {
  struct Row {
    std::u16string file;
    bool withOptional;
    const char* missing;
  } rows[] = {{StandinFile(), true, nullptr},
              {VariantFile(u"without-optional"), false, nullptr},
              {VariantFile(u"without-GetTokenInfo"), true, "GetTokenInfo"},
              {VariantFile(u"without-GetCertificateSubjectBuffer"), true, "GetCertificateSubjectBuffer"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(kittest::U8(row.file));
    std::set<std::string> expected = HeaderNames(row.withOptional);
    if (row.missing) expected.erase(row.missing);
    bool ok = false;
    const std::string image = kittest::ReadFile(row.file, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ExportedNames(image), expected);
    Library lib(row.file);
    ASSERT_NE(lib.module, nullptr);
    // Loading through Library must resolve as many entry points as the copy exports.
    EXPECT_EQ(lib.found, static_cast<int>(expected.size()));
  }
}
#else
// Without OpenSSL a Windows build makes the token entry points only, all of them names of the header.
TEST(MProStandinBinding, WithoutCryptographyTheTokenEntryPointsRemain) {
  bool ok = false;
  const std::set<std::string> exported = ExportedNames(kittest::ReadFile(StandinFile(), &ok));
  ASSERT_TRUE(ok);
  const std::set<std::string> all = HeaderNames(true);
  // Every export must be a header name, and each listed token entry point must be present.
  for (const std::string& name : exported) EXPECT_EQ(all.count(name), 1u) << name;
  for (const char* name : {"ClearLastTokenError", "SetInputCodePage", "SetOutputCodePage", "ClearBuffer",
                           "PKCS7Init", "PKCS7Final", "GetTokenInfo", "eTokenInserted", "ruTokenInserted",
                           "PKCS11TokenInserted", "iKeyInserted"})
    EXPECT_EQ(exported.count(name), 1u) << name;
  Library lib(StandinFile());
  ASSERT_NE(lib.module, nullptr);
  // A cryptographic entry point stays unresolved in such a build.
  EXPECT_EQ(lib.SignBufferEx, nullptr);
}
#endif

}  // namespace
}  // namespace mptest
