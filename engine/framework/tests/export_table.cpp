/*
 * Lists the names a PE or ELF shared library exports, from the whole file read into memory.
 * ReadExportNames picks the parser from the first bytes: "MZ" selects ReadPE, and the ELF magic
 * selects ReadELF, with byte 4 choosing the 64-bit or 32-bit layout. Each parser walks fixed
 * header offsets through a TReader, so every read is bounds-checked. Names are appended to the
 * caller's vector, and the first failed read stops parsing with a short error text. Names already
 * appended stay in the vector.
 */
#include "export_table.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "kittest.h"

namespace fxtest {

namespace {

// Little-endian reads that fail instead of reading past the file.
class TReader {
 public:
  // Holds a reference to the bytes, not a copy, so the string must outlive the reader.
  explicit TReader(const std::string& bytes) : FBytes(bytes) {}
  bool Has(uint64_t offset, uint64_t size) const {
    // Checked as size against the remaining length, so offset + size is never computed and cannot
    // wrap. For example, with 100 bytes, offset 98 and size 4 give 4 <= 2, which is false.
    return offset <= FBytes.size() && size <= FBytes.size() - offset;
  }
  template <class T>
  bool Read(uint64_t offset, T& value) const {
    if (!Has(offset, sizeof(T))) return false;
    // memcpy copies the raw bytes whatever the alignment of the offset.
    std::memcpy(&value, FBytes.data() + offset, sizeof(T));
    return true;
  }
  bool ReadText(uint64_t offset, std::string& text) const {
    if (offset >= FBytes.size()) return false;
    const char* start = FBytes.data() + offset;
    // The name must end with a NUL inside the file; otherwise the read fails instead of running
    // off the end. A NUL at offset yields an empty text.
    const void* end = std::memchr(start, 0, FBytes.size() - offset);
    if (!end) return false;
    text.assign(start, static_cast<const char*>(end));
    return true;
  }

 private:
  const std::string& FBytes;
};

bool ReadPE(const TReader& r, std::vector<std::string>& names, std::string& error) {
  uint32_t peOffset = 0, signature = 0;
  uint16_t sectionCount = 0, optionalSize = 0, magic = 0;
  // Offset 0x3C holds the file offset of the PE signature. The signature word there must equal the
  // standard PE value.
  if (!r.Read(0x3C, peOffset) || !r.Read(peOffset, signature) || signature != 0x00004550) {
    error = "no PE header";
    return false;
  }
  // The 20-byte COFF header follows the 4-byte signature, and the optional header follows the COFF
  // header.
  const uint64_t coff = uint64_t{peOffset} + 4, optional = coff + 20;
  if (!r.Read(coff + 2, sectionCount) || !r.Read(coff + 16, optionalSize) || !r.Read(optional, magic)) {
    error = "truncated COFF header";
    return false;
  }
  // The data directories start 112 bytes into a PE32+ optional header (magic 0x20b) and 96 bytes
  // into a PE32 one. The export directory is the first entry: its RVA, then its size.
  const uint64_t directories = optional + (magic == 0x20b ? 112 : 96);
  uint32_t exportRva = 0, exportSize = 0;
  if (!r.Read(directories, exportRva) || !r.Read(directories + 4, exportSize)) {
    error = "truncated optional header";
    return false;
  }
  // An export RVA of 0 means the image has no export table. That counts as success with no names.
  if (exportRva == 0) return true;  // no exports
  // The section table is located by the declared optional-header size, not by a fixed length.
  const uint64_t sections = optional + optionalSize;
  // Maps an RVA to a file offset through the section that contains it, sized by the larger of its
  // virtual and raw sizes. For example, a section at VA 0x1000 with raw offset 0x400 maps RVA
  // 0x1234 to 0x634.
  auto toOffset = [&](uint32_t rva, uint64_t& offset) {
    for (uint16_t i = 0; i < sectionCount; ++i) {
      uint64_t s = sections + uint64_t{i} * 40;
      uint32_t virtualSize = 0, virtualAddress = 0, rawSize = 0, rawOffset = 0;
      if (!r.Read(s + 8, virtualSize) || !r.Read(s + 12, virtualAddress) || !r.Read(s + 16, rawSize) ||
          !r.Read(s + 20, rawOffset))
        return false;
      uint32_t extent = std::max(virtualSize, rawSize);
      if (rva >= virtualAddress && rva - virtualAddress < extent) {
        offset = uint64_t{rawOffset} + (rva - virtualAddress);
        return true;
      }
    }
    return false;
  };
  uint64_t dir = 0;
  uint32_t nameCount = 0, namesRva = 0;
  // In the export directory, the count of name pointers sits at +24 and the RVA of the
  // name-pointer table at +32.
  if (!toOffset(exportRva, dir) || !r.Read(dir + 24, nameCount) || !r.Read(dir + 32, namesRva)) {
    error = "bad export directory";
    return false;
  }
  uint64_t namesOffset = 0;
  // With no names, the table is not resolved, so a bogus RVA there is harmless.
  if (nameCount && !toOffset(namesRva, namesOffset)) {
    error = "bad name table";
    return false;
  }
  // Each entry is a 4-byte RVA of a NUL-terminated name. Names are kept in table order.
  for (uint32_t i = 0; i < nameCount; ++i) {
    uint32_t nameRva = 0;
    uint64_t nameOffset = 0;
    std::string name;
    if (!r.Read(namesOffset + uint64_t{i} * 4, nameRva) || !toOffset(nameRva, nameOffset) ||
        !r.ReadText(nameOffset, name)) {
      error = "bad export name";
      return false;
    }
    names.push_back(name);
  }
  return true;
}

// k64 picks the ELF64 or ELF32 layout. Addr has the width of that layout's address and offset
// fields.
template <bool k64>
bool ReadELF(const TReader& r, std::vector<std::string>& names, std::string& error) {
  using Addr = std::conditional_t<k64, uint64_t, uint32_t>;
  Addr sectionTable = 0;
  uint16_t sectionSize = 0, sectionCount = 0;
  // Reads the section table offset, the size of one header and the header count from the ELF
  // header.
  if (!r.Read(k64 ? 0x28 : 0x20, sectionTable) || !r.Read(k64 ? 0x3A : 0x2E, sectionSize) ||
      !r.Read(k64 ? 0x3C : 0x30, sectionCount)) {
    error = "truncated ELF header";
    return false;
  }
  auto section = [&](uint32_t index, uint32_t& type, uint64_t& offset, uint64_t& size, uint32_t& link,
                     uint64_t& entrySize) {
    // The stride is the header's declared entry size. Offset, size and entry size are widened to
    // 64 bits for both layouts.
    uint64_t s = uint64_t{sectionTable} + uint64_t{index} * sectionSize;
    Addr off = 0, sz = 0, es = 0;
    bool ok = r.Read(s + 4, type) && r.Read(s + (k64 ? 0x18 : 0x10), off) &&
              r.Read(s + (k64 ? 0x20 : 0x14), sz) && r.Read(s + (k64 ? 0x28 : 0x18), link) &&
              r.Read(s + (k64 ? 0x38 : 0x24), es);
    offset = off;
    size = sz;
    entrySize = es;
    return ok;
  };
  // Only the first dynamic symbol table is read; the function returns as soon as it is done.
  for (uint32_t i = 0; i < sectionCount; ++i) {
    uint32_t type = 0, link = 0, strType = 0, strLink = 0;
    uint64_t offset = 0, size = 0, entrySize = 0, strOffset = 0, strSize = 0, strEntry = 0;
    if (!section(i, type, offset, size, link, entrySize)) {
      error = "bad section header";
      return false;
    }
    if (type != 11 /* SHT_DYNSYM */) continue;
    // The link field names the section holding the symbol names. A zero entry size is rejected
    // because the symbol loop would never advance.
    if (!section(link, strType, strOffset, strSize, strLink, strEntry) || entrySize == 0) {
      error = "bad dynamic string table";
      return false;
    }
    // Starts one entry in, skipping the reserved symbol at index 0. Stops before an entry that
    // would run past the table.
    for (uint64_t sym = offset + entrySize; sym + entrySize <= offset + size; sym += entrySize) {
      uint32_t nameIndex = 0;
      uint8_t info = 0, other = 0;
      uint16_t sectionIndex = 0;
      // In ELF64, info, other and section index follow the 4-byte name directly. ELF32 places
      // value and size first, so they sit at 12, 13 and 14.
      if (!r.Read(sym, nameIndex) || !r.Read(sym + (k64 ? 4 : 12), info) ||
          !r.Read(sym + (k64 ? 5 : 13), other) || !r.Read(sym + (k64 ? 6 : 14), sectionIndex)) {
        error = "bad symbol";
        return false;
      }
      // Kept only if it is defined, a function, of global or weak binding, and of default
      // visibility.
      const bool defined = sectionIndex != 0, function = (info & 0xF) == 2,
                 global = (info >> 4) == 1 || (info >> 4) == 2, visible = (other & 3) == 0;
      if (!defined || !function || !global || !visible) continue;
      std::string name;
      // The index is checked against the string table size. The text itself is bounded only by the
      // end of the file.
      if (nameIndex >= strSize || !r.ReadText(strOffset + nameIndex, name)) {
        error = "bad symbol name";
        return false;
      }
      names.push_back(name);
    }
    return true;
  }
  // A file without a dynamic symbol table is a failure, not an empty list.
  error = "no dynamic symbol table";
  return false;
}

}  // namespace

bool ReadExportNames(std::u16string_view fileName, std::vector<std::string>& names, std::string& error) {
  // Cleared first, so only this file's names are returned.
  names.clear();
  bool ok = false;
  const std::string bytes = kittest::ReadFile(fileName, &ok);
  if (!ok) {
    error = "cannot read " + kittest::U8(fileName);
    return false;
  }
  TReader r(bytes);
  if (bytes.size() >= 2 && bytes[0] == 'M' && bytes[1] == 'Z') return ReadPE(r, names, error);
  if (bytes.size() >= 5 && bytes.compare(0, 4,
                                         "\x7f"
                                         "ELF") == 0)
    return bytes[4] == 2 ? ReadELF<true>(r, names, error) : ReadELF<false>(r, names, error);
  error = "neither PE nor ELF";
  return false;
}

}  // namespace fxtest
