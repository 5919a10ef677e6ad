// Reads the names a shared library exports from its file: the PE export table of a .dll, the defined
// global functions of an ELF .so's dynamic symbol table.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace fxtest {

// False with a reason when the file cannot be read or parsed.
bool ReadExportNames(std::u16string_view fileName, std::vector<std::string>& names, std::string& error);

}  // namespace fxtest
