/*
 * Bundles three information objects (the plug-in info, the ActiveX settings and the log info) and
 * forwards each operation to them in a fixed order. Loading XML hooks this object and then the
 * three parts into one parser. Each later hook sits in front of the earlier ones, so node events
 * reach the log info first and fall through the chain. Saving wraps the parts' XML in an Info
 * element, wraps their HTML in the page head and body, and writes all three into one INI object.
 */
#include "composite_info.h"

#include "html_report.h"
#include "platform.h"

namespace addon {
namespace {

constexpr std::u16string_view kHtmlHead =
    u"<!DOCTYPE html>\r\n"
    u"<html>\r\n"
    u"  <head>\r\n"
    u"    <meta charset=\"windows-1251\">\r\n"
    u"    <title>Orvel PlugIn Info</title>\r\n"
    u"    <style>\r\n"
    u"      table, th, td {\r\n"
    u"        border: 1px solid black;\r\n"
    u"        border-collapse: collapse;\r\n"
    u"      }\r\n"
    u"      th, td {\r\n"
    u"        padding: 5px;\r\n"
    u"        text-align: left;\r\n"
    u"      }\r\n"
    u"      caption {\r\n"
    u"        padding: 10px 5px 5px;\r\n"
    u"        font-weight: bold;\r\n"
    u"        font-style: italic;\r\n"
    u"      }\r\n"
    u"      p {\r\n"
    u"        color: red;\r\n"
    u"      }\r\n"
    u"    </style>\r\n"
    u"  </head>\r\n"
    u"  <body>\r\n";

// Compares the suffix case-insensitively, so "a.IINF" matches ".iinf"; a name shorter than the
// extension never matches.
bool HasExtension(std::u16string_view fileName, std::u16string_view ext) {
  return fileName.size() >= ext.size() && SameText(fileName.substr(fileName.size() - ext.size()), ext);
}

}  // namespace

// FLogInfo is built from the plug-in info's pointer. FPlugInInfo is declared, and so constructed,
// before it, which keeps that pointer valid.
TCompositeInfo::TCompositeInfo(std::u16string appName, std::u16string className)
    : FPlugInInfo(std::make_unique<TPlugInInfo>(std::move(appName), std::move(className))),
      FActiveXSettings(std::make_unique<TIEActiveXSettings>()),
      FLogInfo(std::make_unique<TLogInfo>(FPlugInInfo.get())) {}

// Destroys the log info first, before the plug-in info it was given a pointer to.
TCompositeInfo::~TCompositeInfo() {
  FLogInfo.reset();
  FActiveXSettings.reset();
  FPlugInInfo.reset();
}

void TCompositeInfo::Clear() {
  FLogInfo->Clear();
  FActiveXSettings->Clear();
  FPlugInInfo->Clear();
}

// All three loads run even when an earlier one fails. Each part's result is kept for the getters.
bool TCompositeInfo::Load() {
  FPlugInInfoLoaded = FPlugInInfo->Load();
  FActiveXSettingsLoaded = FActiveXSettings->Load();
  FLogInfoLoaded = FLogInfo->Load();
  return FPlugInInfoLoaded && FActiveXSettingsLoaded && FLogInfoLoaded;
}

bool TCompositeInfo::LoadFromXML(std::u16string_view xml) {
  Clear();
  TSimpleXMLParser parser;
  AttachParser(&parser);
  FPlugInInfo->AttachParser(&parser);
  FActiveXSettings->AttachParser(&parser);
  FLogInfo->AttachParser(&parser);
  bool ok = false;
  try {
    ok = parser.Parse(xml);
  } catch (...) {
    // Unhooks in reverse order before rethrowing, so no part stays attached to the local parser
    // that is about to be destroyed.
    ok = false;
    FLogInfo->AttachParser(nullptr);
    FActiveXSettings->AttachParser(nullptr);
    FPlugInInfo->AttachParser(nullptr);
    AttachParser(nullptr);
    throw;
  }
  // Unhooking goes in reverse order of hooking. Each object restores the handler it displaced only
  // while the parser still points at it, so later hooks must be undone first.
  FLogInfo->AttachParser(nullptr);
  FActiveXSettings->AttachParser(nullptr);
  FPlugInInfo->AttachParser(nullptr);
  AttachParser(nullptr);
  return ok;
}

std::u16string TCompositeInfo::SaveAsXML(const std::u16string& indent) {
  std::u16string inner = indent + u"  ";
  // With indent "", the declaration and Info tags start at column zero and the parts are written
  // two blanks in.
  return u"<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n" + indent + u"<Info>\r\n" +
         FPlugInInfo->SaveAsXML(inner) + FActiveXSettings->SaveAsXML(inner) + FLogInfo->SaveAsXML(inner) +
         indent + u"</Info>";
}

std::u16string TCompositeInfo::SaveAsHTML(const std::u16string& note) {
  std::u16string out(kHtmlHead);
  // A note of only blanks adds no paragraph. Otherwise the note is HTML-encoded, and the page's p
  // style shows it in red.
  if (!Trim(note).empty()) out += u"    <p>" + HtmlEncode(note) + u"</p>\r\n";
  out += FPlugInInfo->SaveAsHTML(u"  ") + FActiveXSettings->SaveAsHTML(u"  ") + FLogInfo->SaveAsHTML(u"  ");
  out += u"  </body>\r\n</html>";
  return out;
}

// Short-circuits, so a part that fails to load keeps the later parts from reading.
bool TCompositeInfo::LoadFromIniFile(TIniFile& ini) {
  return FPlugInInfo->LoadFromIniFile(ini) && FActiveXSettings->LoadFromIniFile(ini) &&
         FLogInfo->LoadFromIniFile(ini);
}

void TCompositeInfo::SaveToIniFile(TIniFile& ini) {
  FPlugInInfo->SaveToIniFile(ini);
  FActiveXSettings->SaveToIniFile(ini);
  FLogInfo->SaveToIniFile(ini);
}

void TCompositeInfo::SaveToFile(const std::u16string& fileName) {
  if (HasExtension(fileName, u".iinf")) {
    TIniFile ini;  // written anew: nothing of an old file survives
    SaveToIniFile(ini);
    WriteWholeFile(fileName, ini.Text());
  } else if (HasExtension(fileName, u".xinf")) {
    // The inherited form writes SaveAsXML's text encoded as windows-1251.
    TCustomInfo::SaveToFile(fileName);
  }
}

}  // namespace addon
