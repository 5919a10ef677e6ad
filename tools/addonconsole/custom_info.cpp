/*
 * Provides the shared parser hookup, the XML load and save paths, and small text helpers for the
 * information objects. AttachParser saves the parser's current begin and end handlers and installs
 * this object's own. By default those handlers pass each node on to the saved ones.
 */
#include "custom_info.h"

#include "cp1251.h"
#include "platform.h"

namespace addon {

TCustomInfo::~TCustomInfo() { AttachParser(nullptr); }

void TCustomInfo::DoBeginNode(const std::u16string& name) {
  if (FOnBeginNode) FOnBeginNode.Handler(name);
}

void TCustomInfo::DoEndNode(const std::u16string& name) {
  if (FOnEndNode) FOnEndNode.Handler(name);
}

// Detaching restores the saved handlers only where the parser still targets this object. If a
// later hook replaced them, that hook's detach must run first.
void TCustomInfo::AttachParser(TSimpleXMLParser* parser) {
  if (parser) {
    FXMLParser = parser;
    FOnBeginNode = parser->OnBeginNode;
    FOnEndNode = parser->OnEndNode;
    parser->OnBeginNode = {[this](const std::u16string& n) { DoBeginNode(n); }, this};
    parser->OnEndNode = {[this](const std::u16string& n) { DoEndNode(n); }, this};
    return;
  }
  if (FXMLParser) {
    if (FXMLParser->OnBeginNode.Target == this) FXMLParser->OnBeginNode = FOnBeginNode;
    if (FXMLParser->OnEndNode.Target == this) FXMLParser->OnEndNode = FOnEndNode;
    FXMLParser = nullptr;
  }
  FOnBeginNode = {};
  FOnEndNode = {};
}

bool TCustomInfo::LoadFromXML(std::u16string_view xml) {
  // Returns false for empty text, and while this object is already hooked into a parser.
  if (xml.empty() || FXMLParser) return false;
  TSimpleXMLParser parser;
  AttachParser(&parser);
  bool ok = false;
  try {
    ok = parser.Parse(xml);
  } catch (...) {
    AttachParser(nullptr);
    throw;
  }
  AttachParser(nullptr);
  return ok;
}

void TCustomInfo::SaveToStream(std::FILE* stream) {
  if (!stream) return;
  // The whole document is written with no indent.
  std::string bytes = EncodeCp1251(SaveAsXML(u""));
  if (std::fwrite(bytes.data(), 1, bytes.size(), stream) != bytes.size())
    throw EFileError("Stream write error");
}

void TCustomInfo::SaveToFile(const std::u16string& fileName) {
  WriteWholeFile(fileName, EncodeCp1251(SaveAsXML(u"")));
}

std::u16string BoolText(bool value) { return value ? u"True" : u"False"; }

bool IsTrueText(std::u16string_view text) { return SameAsciiText(text, u"True"); }

std::u16string XmlAttr(std::u16string_view name, std::u16string_view value) {
  std::u16string out(u" ");
  out.append(name);
  out.append(u"=\"");
  out.append(XMLEncode(value));
  out.push_back(u'"');
  return out;
}

}  // namespace addon
