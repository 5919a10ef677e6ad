// The family of information objects: each clears itself, collects its data from the live system,
// writes itself as XML, as HTML and into an INI file, and reads itself back from XML or INI. Reading XML
// hooks the objects into one reader's begin-node and end-node events as a chain: an object handles the
// elements it knows and hands every other one to the handler that was in place when it hooked in.
#pragma once

#include <cstdio>
#include <string>

#include "ini_file.h"
#include "xml_reader.h"

namespace addon {

class TCustomInfo {
 public:
  TCustomInfo() = default;
  TCustomInfo(const TCustomInfo&) = delete;
  TCustomInfo& operator=(const TCustomInfo&) = delete;
  virtual ~TCustomInfo();

  virtual void DoBeginNode(const std::u16string& name);
  virtual void DoEndNode(const std::u16string& name);
  virtual void Clear() = 0;
  virtual bool Load() = 0;
  virtual bool LoadFromXML(std::u16string_view xml);
  virtual std::u16string SaveAsXML(const std::u16string& indent) = 0;
  virtual std::u16string SaveAsHTML(const std::u16string& indent) = 0;
  virtual bool LoadFromIniFile(TIniFile& ini) = 0;
  virtual void SaveToIniFile(TIniFile& ini) = 0;
  // The XML text in windows-1251, no byte-order mark, at the stream's position; raises on a write error.
  virtual void SaveToStream(std::FILE* stream);
  // Creates or replaces the file (a temporary file renamed over it); raises on failure.
  virtual void SaveToFile(const std::u16string& fileName);

  // Hooks this object into the reader's node events; null unhooks it.
  void AttachParser(TSimpleXMLParser* parser);

 protected:
  TSimpleXMLParser* FXMLParser = nullptr;
  TXMLNodeEvent FOnBeginNode;
  TXMLNodeEvent FOnEndNode;
};

// Shared pieces of the three documents.
std::u16string BoolText(bool value);        // "True" / "False"
bool IsTrueText(std::u16string_view text);  // "True" in any letter case
// One XML attribute with its leading blank: ` name="encoded value"`.
std::u16string XmlAttr(std::u16string_view name, std::u16string_view value);

}  // namespace addon
