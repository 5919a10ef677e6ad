// Fuzz target for the readers of information files: the XML reader with all information objects
// hooked in, and the INI reader with the composite reading its sections. Also checks that an INI text
// is written back byte for byte and that the attribute coding round-trips.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "composite_info.h"
#include "cp1251.h"
#include "xml_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::u16string text = addon::DecodeCp1251(bytes);

  addon::TCompositeInfo info{u"", u""};
  info.LoadFromXML(text);
  info.SaveAsXML(u"");
  info.SaveAsHTML(text);

  addon::TIniFile ini;
  ini.SetText(bytes);
  if (ini.Text() != bytes) std::abort();  // every line stays as it was
  info.LoadFromIniFile(ini);
  addon::TIniFile written;
  info.SaveToIniFile(written);

  if (addon::XMLDecode(addon::XMLEncode(text)) != text) std::abort();
  return 0;
}
