// The plug-in's part of the information files and the report.
#include <cstdio>

#include "hosts_proxy.h"
#include "html_report.h"
#include "platform.h"
#include "plugin_info.h"

namespace addon {
namespace {

// A name with this suffix holds the error detail of the check whose name comes before it, e.g.
// DllInstall and DllInstall|Error.
constexpr std::u16string_view kErrorSuffix = u"|Error";

// Compared with letter case, matching the suffix the library check writes.
bool EndsWithError(std::u16string_view name) {
  return name.size() >= kErrorSuffix.size() && name.substr(name.size() - kErrorSuffix.size()) == kErrorSuffix;
}

// Opens and closes the hosts file only to learn whether it can be read; an empty file name counts
// as unreadable.
bool HostsReadable() {
  std::u16string name = GetHostsFileName();
  std::FILE* f = name.empty() ? nullptr : plat::OpenFile(name, "rb");
  if (!f) return false;
  std::fclose(f);
  return true;
}

// A process identifier from XML keeps all 32 bits.
uint32_t ReadPidText(std::u16string_view text) {
  int64_t v = 0;
  // Accepts values from INT32_MIN to UINT32_MAX, so an unsigned identifier such as 4294967295 and
  // its signed form -1 give the same value; anything else gives 0.
  if (!TryStrToInt64(text, v) || v < INT32_MIN || v > UINT32_MAX) return 0;
  return static_cast<uint32_t>(v);
}

}  // namespace

// Error entries are not written as elements of their own but folded into the Error attribute of
// their check: DllInstall=Null with DllInstall|Error=5 becomes one Checking with Result Null and
// Error 5. AppName and ClassID are left out when empty, and a process without modules is written
// as a self-closed element.
std::u16string TPlugInInfo::SaveAsXML(const std::u16string& indent) {
  std::u16string out = indent + u"<PlugIn" + XmlAttr(u"Path", FPlugInPath) + XmlAttr(u"Version", FVersion);
  if (!FAppName.empty()) out += XmlAttr(u"AppName", FAppName);
  if (!FClassID.empty()) out += XmlAttr(u"ClassID", FClassID);
  out += XmlAttr(u"DomainInHosts", BoolText(FDomainInHosts)) + u">\r\n";
  if (HasCheckResults()) {
    out += indent + u"  <LibraryCheck>\r\n";
    for (const auto& [name, value] : FLibCheckInfo->Items()) {
      if (EndsWithError(name)) continue;
      out += indent + u"    <Checking" + XmlAttr(u"Name", name) + XmlAttr(u"Result", value);
      std::u16string errorName = name + std::u16string(kErrorSuffix);
      if (FLibCheckInfo->Has(errorName)) out += XmlAttr(u"Error", FLibCheckInfo->Value(errorName));
      out += u"/>\r\n";
    }
    out += indent + u"  </LibraryCheck>\r\n";
  }
  out += indent + u"  <Processes>\r\n";
  for (const auto& p : FProcesses) {
    out += indent + u"    <Process" + XmlAttr(u"PID", UIntToStr(p->ID())) + XmlAttr(u"Name", p->Name());
    if (p->Modules().empty()) {
      out += u"/>\r\n";
      continue;
    }
    out += u">\r\n" + indent + u"      <Modules>\r\n";
    for (const auto& m : p->Modules())
      out += indent + u"        <Module" + XmlAttr(u"ID", UIntToStr(m->ID())) +
             XmlAttr(u"FileName", m->FileName()) + u"/>\r\n";
    out += indent + u"      </Modules>\r\n" + indent + u"    </Process>\r\n";
  }
  out += indent + u"  </Processes>\r\n";
  // The Hosts element is written empty, and only when the hosts file can be opened for reading.
  if (HostsReadable()) out += indent + u"  <Hosts>\r\n" + indent + u"  </Hosts>\r\n";
  out += indent + u"</PlugIn>\r\n";
  return out;
}

// The inner block ends the first table's lifetime before the next table starts. A check that has
// an error entry shows the error text in place of its own value.
std::u16string TPlugInInfo::SaveAsHTML(const std::u16string& indent) {
  std::u16string out;
  {
    THtmlTable t(out, indent, u"Информация о плагине", true);
    t.Row({{true, u"Путь к плагину:"}, {false, FPlugInPath}});
    t.Row({{true, u"Версия:"}, {false, FVersion}});
    t.Row({{true, u"Домен в Hosts:"}, {false, FDomainInHosts ? u"Да" : u"Нет"}});
  }
  if (HasCheckResults()) {
    THtmlTable t(out, indent, u"Проверка динамической библиотеки", false);
    t.Row({{true, u"Название проверки"}, {true, u"Результат проверки"}});
    for (const auto& [name, value] : FLibCheckInfo->Items()) {
      if (EndsWithError(name)) continue;
      std::u16string errorName = name + std::u16string(kErrorSuffix);
      std::u16string result =
          FLibCheckInfo->Has(errorName) ? u"Ошибка: " + FLibCheckInfo->Value(errorName) : value;
      t.Row({{false, name}, {false, result}});
    }
  }
  if (!FProcesses.empty()) {
    THtmlTable t(out, indent, u"Процессы, использующие плагин", false);
    t.Row({{true, u"PID"}, {true, u"Имя образа"}});
    for (const auto& p : FProcesses) t.Row({{false, UIntToStr(p->ID())}, {false, p->Name()}});
  }
  return out;
}

// Unlike the XML, the check list is written as stored, with error entries as keys of their own.
// Each process gets a section named after its identifier, mapping module ID to file name.
void TPlugInInfo::SaveToIniFile(TIniFile& ini) {
  ini.WriteString(u"PlugIn", u"Path", FPlugInPath);
  ini.WriteString(u"PlugIn", u"Version", FVersion);
  ini.WriteString(u"PlugIn", u"AppName", FAppName);
  ini.WriteString(u"PlugIn", u"ClassID", FClassID);
  ini.WriteBool(u"PlugIn", u"DomainInHosts", FDomainInHosts);
  if (HasCheckResults())
    for (const auto& [name, value] : FLibCheckInfo->Items())
      ini.WriteString(u"PlugIn\\LibraryCheck", name, value);
  for (const auto& p : FProcesses) ini.WriteString(u"PlugIn\\Processes", UIntToStr(p->ID()), p->Name());
  for (const auto& p : FProcesses)
    for (const auto& m : p->Modules())
      ini.WriteString(u"PlugIn\\Process\\" + UIntToStr(p->ID()), UIntToStr(m->ID()), m->FileName());
}

// Without a PlugIn section nothing changes and the answer is false. The check results are replaced
// only when their section exists; otherwise the previous ones stay. Process identifiers go through
// ReadIdText, the signed 32-bit reader, while each module section is looked up by the key text
// exactly as written.
bool TPlugInInfo::LoadFromIniFile(TIniFile& ini) {
  if (!ini.SectionExists(u"PlugIn")) return false;
  FPlugInPath = ini.ReadString(u"PlugIn", u"Path");
  FVersion = ini.ReadString(u"PlugIn", u"Version");
  FAppName = ini.ReadString(u"PlugIn", u"AppName");
  FClassID = ini.ReadString(u"PlugIn", u"ClassID");
  FDomainInHosts = ini.ReadBool(u"PlugIn", u"DomainInHosts", false);
  FPlugInName = plat::ExtractFileName(FPlugInPath);
  if (ini.SectionExists(u"PlugIn\\LibraryCheck")) {
    if (!FLibCheckInfo) FLibCheckInfo.emplace();
    FLibCheckInfo->Clear();
    for (auto& [name, value] : ini.ReadSectionValues(u"PlugIn\\LibraryCheck"))
      FLibCheckInfo->Add(std::move(name), std::move(value));
  }
  FProcesses.clear();
  for (auto& [key, name] : ini.ReadSectionValues(u"PlugIn\\Processes")) {
    auto process = TProcessInfo::CreateAs(ReadIdText(key), std::move(name));
    for (auto& [id, path] : ini.ReadSectionValues(u"PlugIn\\Process\\" + key))
      process->AddModule(ReadIdText(id), std::move(path));
    FProcesses.push_back(std::move(process));
  }
  return true;
}

// The plug-in name is derived from the path again, as Load does, because only the path is stored.
void TPlugInInfo::TakeAttributes() {
  const TNameValueList& a = FXMLParser->NodeAttributes();
  FPlugInPath = a.Value(u"Path");
  FVersion = a.Value(u"Version");
  FAppName = a.Value(u"AppName");
  FClassID = a.Value(u"ClassID");
  FDomainInHosts = IsTrueText(a.Value(u"DomainInHosts"));
  FPlugInName = plat::ExtractFileName(FPlugInPath);
}

// The PlugIn element's attributes are taken when its LibraryCheck or Processes child opens while
// the parser's current node is PlugIn. A process is created when its Modules child opens, from the
// Process attributes, and the PID goes through the full 32-bit reader.
void TPlugInInfo::DoBeginNode(const std::u16string& name) {
  const std::u16string& current = FXMLParser->CurrentNode();
  if (SameAsciiText(name, u"LibraryCheck")) {
    if (SameAsciiText(current, u"PlugIn")) TakeAttributes();
    if (!FLibCheckInfo) FLibCheckInfo.emplace();
    FLibCheckInfo->Clear();
  } else if (SameAsciiText(name, u"Processes")) {
    if (SameAsciiText(current, u"PlugIn")) TakeAttributes();
    FProcesses.clear();
  } else if (SameAsciiText(name, u"Modules")) {
    if (SameAsciiText(current, u"Process")) {
      const TNameValueList& a = FXMLParser->NodeAttributes();
      FProcesses.push_back(TProcessInfo::CreateAs(ReadPidText(a.Value(u"PID")), a.Value(u"Name")));
    }
  } else {
    TCustomInfo::DoBeginNode(name);
  }
}

void TPlugInInfo::DoEndNode(const std::u16string& name) {
  const std::u16string& current = FXMLParser->CurrentNode();
  const TNameValueList& a = FXMLParser->NodeAttributes();
  if (SameAsciiText(name, u"PlugIn")) {
    // Attributes are also taken here when the closing PlugIn is still the current node; this test
    // compares exactly, without ignoring case.
    if (current == u"PlugIn") TakeAttributes();
  } else if (SameAsciiText(name, u"Checking")) {
    // Checks are recorded only after a LibraryCheck element has created the list, and an empty
    // Error attribute adds no error entry.
    if (FLibCheckInfo) {
      std::u16string check = a.Value(u"Name");
      FLibCheckInfo->SetValue(check, a.Value(u"Result"));
      std::u16string error = a.Value(u"Error");
      if (!error.empty()) FLibCheckInfo->SetValue(check + std::u16string(kErrorSuffix), error);
    }
  } else if (SameAsciiText(name, u"Module")) {
    // A module is attached to the most recently added process and is dropped when there is no
    // process yet.
    if (!FProcesses.empty()) FProcesses.back()->AddModule(ReadIdText(a.Value(u"ID")), a.Value(u"FileName"));
  } else {
    TCustomInfo::DoEndNode(name);
  }
}

}  // namespace addon
