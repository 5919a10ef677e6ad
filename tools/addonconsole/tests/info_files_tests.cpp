// One fixture composite, collected from a scripted machine, written as XML, INI and HTML byte for byte
// and read back from each form.
#include <gtest/gtest.h>

#include "composite_info.h"
#include "cp1251.h"
#include "fake_services.h"
#include "hosts_proxy.h"
#include "kittest.h"
#include "platform.h"
#include "window_rules.h"

using namespace addon;
using addontest::FakeServices;
using addontest::FakeValue;
using kittest::U8;

namespace {

// Fixed class identifier: registered under the MIME key and the CLSID key in Machine, and put in
// place of {CLSID} in each expected form.
const std::u16string kClsid = u"{11111111-2222-3333-4444-555555555555}";
// Eleven entry point names, listed in the order the library check reports them after LoadLibrary.
// Machine exports every one but NP_Initialize, so that one alone is expected as Null with error
// 127. This gives 13 check values in all: LoadLibrary, the 11 names, and NP_Initialize|Error.
const char* const kEntries[] = {"DllGetClassObject",  "DllCanUnloadNow",   "DllUnregisterServer",
                                "DllInstall",         "DllRegisterServer", "PPP_InitializeModule",
                                "PPP_ShutdownModule", "PPP_GetInterface",  "NP_GetEntryPoints",
                                "NP_Initialize",      "NP_Shutdown"};

// Replaces every occurrence of what with by. Scanning resumes after the inserted text, so a
// replacement that contains the pattern is not matched again. For example, Replace("{LIB}/{LIB}",
// "{LIB}", "x") gives "x/x".
std::string Replace(std::string text, const std::string& what, const std::string& by) {
  for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += by.size())
    text.replace(at, what.size(), by);
  return text;
}

// The machine: the plug-in registered by MIME type in a folder with "&" in its name, one process with
// it loaded (PID 70000), zones 0 (four settings), 1 (none) and a key "5", a proxy list with "<local>",
// logging on with a folder under the library's folder.
struct Machine {
  // Holds every file the machine writes: the plug-in folder, the library, its INI file and the
  // hosts file.
  kittest::TempDir dir;
  // The functions under test read the state set on this object: hosts path, registry keys,
  // exported entries, processes and writable folders. Each test builds its own machine, so this
  // state is not shared between tests.
  FakeServices sys;
  // After construction, folder ends with the path delimiter and lib is the library's full path
  // inside it.
  std::u16string folder, lib;
  Machine() {
    // The "&" in the folder name makes every path in XML and HTML come out escaped, so Fill must
    // escape {LIB} and {DIR} the same way.
    folder = dir / u"a&b";
    EXPECT_TRUE(plat::CreateDir(folder));
    // The trailing delimiter lets folder + name form paths, and it is why ExistingPath is expected
    // as "{DIR}" with the delimiter at its end.
    folder += plat::kPathDelimiter;
    lib = folder + u"npOrvel.dll";
    // The library file must exist: RegistrationVariants shows that a registered path with no file
    // makes Load fail and leaves the name empty.
    EXPECT_TRUE(kittest::WriteFile(lib, "MZ"));
    // The log pattern yields FilePath "%FullLibName|Dir%logs\" and FileName "x.log". ActualPath
    // puts the library folder in place of the macro, giving {DIR}logs\. No logs folder exists, so
    // ExistingPath is expected as {DIR}.
    EXPECT_TRUE(kittest::WriteFile(folder + u"npOrvel.ini",
                                   "[Log]\r\nFileName=%FullLibName|Dir%logs\\%LibName%\\x.log\r\n"));
    // The hosts file already maps the domain, so DomainInHosts is expected True and "Да" in HTML.
    sys.hostsFile = dir / u"hosts";
    EXPECT_TRUE(kittest::WriteFile(sys.hostsFile, "127.0.0.1 local.orvelplugin.net\r\n"));
    // The CLSID is found through the MIME type. RegistrationVariants clears this key to show the
    // ProgID path taken instead.
    sys.RegKey(TRegRoot::ClassesRoot, u"MIME\\Database\\Content Type\\application/x-Orvel-plugin")[u"CLSID"] =
        FakeValue{false, 0, kClsid};
    // The unnamed (default) value of InprocServer32 gives the library path that becomes PlugIn
    // Path.
    sys.RegKey(TRegRoot::ClassesRoot, u"CLSID\\" + kClsid + u"\\InprocServer32")[u""] =
        FakeValue{false, 0, lib};
    // Skipping NP_Initialize is what produces the single Null/127 line in every expected form.
    for (const char* e : kEntries)
      if (std::string(e) != "NP_Initialize") sys.entryPoints.insert(e);
    // Process 70000 has two modules, but only the one at lib is kept. Its base 0x10000000 appears
    // in decimal, as 268435456, in XML and INI.
    sys.processes[70000] = {
        u"browser.exe", dir.path(), {{0x10000000, lib}, {0x20000000, u"C:\\w\\browser.exe"}}};
    // Process 4 has no modules, so it never appears in the expected process lists.
    sys.processes[4] = {u"System", u"", {}, false};
    // ProxyEnable 1 reads as True. The "<local>" in the override checks escaping: XML and HTML
    // expect "&lt;local&gt;", while INI keeps it raw.
    auto& inet = sys.RegKey(TRegRoot::CurrentUser, std::u16string(kProxySettingsKey));
    inet[u"ProxyEnable"] = {true, 1, u""};
    inet[u"ProxyOverride"] = {false, 0, u"<local>;*.corp"};
    // Zone 0 has five values, but the string value 1004 is skipped, so four ZoneParams are
    // expected: 1001, 120A, 120B and 2500, in that order.
    auto& z0 = sys.RegKey(TRegRoot::CurrentUser, std::u16string(kZonesKey) + u"0");
    z0[u"1001"] = {true, 0, u""};
    z0[u"1004"] = {false, 0, u"3"};  // a string value is not a setting
    z0[u"120A"] = {true, 3, u""};
    z0[u"120B"] = {true, 65536, u""};
    z0[u"2500"] = {true, 2, u""};
    // Zone 1 exists with no values. It is listed in every form, but XML reading drops it, which
    // FilesRoundTrip relies on.
    sys.RegKey(TRegRoot::CurrentUser, std::u16string(kZonesKey) + u"1");
    // Zone "5" has a setting yet appears in no expected output; SecuritySettings checks that it is
    // skipped.
    sys.RegKey(TRegRoot::CurrentUser, std::u16string(kZonesKey) + u"5")[u"1001"] = {true, 0, u""};
    // Listing the folder as writable is why PathAccess is expected True for ExistingPath {DIR}.
    sys.writableFolders.insert(folder);
  }
  // Escaped for XML and HTML, as they stand for INI.
  std::string Fill(std::string text, bool escaped = true) const {
    // {LIB} is replaced before {DIR}. The library path holds no "{DIR}" text, so this order does
    // not change the result.
    text = Replace(std::move(text), "{LIB}", U8(escaped ? XMLEncode(lib) : lib));
    text = Replace(std::move(text), "{DIR}", U8(escaped ? XMLEncode(folder) : folder));
    // The CLSID is never escaped; it holds only braces, hex digits and dashes.
    return Replace(std::move(text), "{CLSID}", U8(kClsid));
  }
};

// The exact text of SaveAsXML: CR LF line ends, two spaces per level, and no line break after
// </Info>.
std::string ExpectedXml() {
  // LoadLibrary always comes first, ahead of the entry points, in every form.
  std::string checks = "      <Checking Name=\"LoadLibrary\" Result=\"OK\"/>\r\n";
  for (const char* e : kEntries)
    checks += std::string("      <Checking Name=\"") + e +
              "\" Result=" + (std::string(e) == "NP_Initialize" ? "\"Null\" Error=\"127\"" : "\"OK\"") +
              "/>\r\n";
  return "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n"
         "<Info>\r\n"
         "  <PlugIn Path=\"{LIB}\" Version=\"\" AppName=\"application/x-Orvel-plugin\" ClassID=\"{CLSID}\" "
         "DomainInHosts=\"True\">\r\n"
         "    <LibraryCheck>\r\n" +
         checks +
         "    </LibraryCheck>\r\n"
         "    <Processes>\r\n"
         "      <Process PID=\"70000\" Name=\"browser.exe\">\r\n"
         "        <Modules>\r\n"
         "          <Module ID=\"268435456\" FileName=\"{LIB}\"/>\r\n"
         "        </Modules>\r\n"
         "      </Process>\r\n"
         "    </Processes>\r\n"
         "    <Hosts>\r\n"
         "    </Hosts>\r\n"
         "  </PlugIn>\r\n"
         "  <IEProxySettings Enable=\"True\" Override=\"&lt;local&gt;;*.corp\"/>\r\n"
         "  <ActiveXSettings>\r\n"
         "    <InternetZones>\r\n"
         "      <Zone ID=\"0\" Caption=\"Мой компьютер\">\r\n"
         "        <ZoneParam ID=\"1001\" Caption=\"Загружать подписанные элементы ActiveX\" Value=\"0\" "
         "ValueCaption=\"Включено/Разрешено\"/>\r\n"
         "        <ZoneParam ID=\"120A\" Caption=\"Переопределять ограничения ActiveX для веб-сайтов (на "
         "базе домена)\" "
         "Value=\"3\" ValueCaption=\"Отключено/Запрещено\"/>\r\n"
         "        <ZoneParam ID=\"120B\" Caption=\"Переопределять ограничения ActiveX для веб-сайтов (на "
         "базе домена)\" "
         "Value=\"65536\" ValueCaption=\"Допущенные администратором\"/>\r\n"
         "        <ZoneParam ID=\"2500\" Caption=\"Защищённый режим\" Value=\"2\" "
         "ValueCaption=\"Неизвестное значение\"/>\r\n"
         "      </Zone>\r\n"
         "      <Zone ID=\"1\" Caption=\"Местная интрасеть\">\r\n"
         "      </Zone>\r\n"
         "    </InternetZones>\r\n"
         "  </ActiveXSettings>\r\n"
         "  <Logging Enabled=\"True\" FilePath=\"%FullLibName|Dir%logs\\\" FileName=\"x.log\" "
         "ActualPath=\"{DIR}logs\\\" "
         "ExistingPath=\"{DIR}\" PathAccess=\"True\"/>\r\n"
         "</Info>";
}

// The exact INI text. Sections are separated by blank lines and the text ends with CR LF. Zone 1
// appears only in the zone list, because it has no settings section. Booleans are written
// differently: Enable=1 and DomainInHosts=1, but Enabled=True.
std::string ExpectedIni() {
  std::string checks = "LoadLibrary=OK\r\n";
  // NP_Initialize adds a second key, NP_Initialize|Error. This is how the error code travels in
  // INI, where XML uses an Error attribute.
  for (const char* e : kEntries)
    checks += std::string(e) +
              (std::string(e) == "NP_Initialize" ? "=Null\r\nNP_Initialize|Error=127\r\n" : "=OK\r\n");
  return "[PlugIn]\r\nPath={LIB}\r\nVersion=\r\nAppName=application/x-Orvel-plugin\r\nClassID={CLSID}\r\n"
         "DomainInHosts=1\r\n\r\n[PlugIn\\LibraryCheck]\r\n" +
         checks +
         "\r\n[PlugIn\\Processes]\r\n70000=browser.exe\r\n\r\n[PlugIn\\Process\\70000]\r\n268435456={LIB}"
         "\r\n\r\n"
         "[IEProxySettings]\r\nEnable=1\r\nOverride=<local>;*.corp\r\n\r\n"
         "[ActiveXSettings\\InternetZones]\r\n0=Мой компьютер\r\n1=Местная интрасеть\r\n\r\n"
         "[ActiveXSettings\\InternetZone\\0]\r\n1001=0\r\n120A=3\r\n120B=65536\r\n2500=2\r\n\r\n"
         "[Logging]\r\nEnabled=True\r\nFilePath=%FullLibName|Dir%logs\\\r\nFileName=x.log\r\nActualPath={DIR}"
         "logs\\\r\n"
         "ExistingPath={DIR}\r\nPathAccess=True\r\n";
}

// A two-cell row with a header and a value, used by the plug-in and logging tables.
std::string Row2(const std::string& th, const std::string& td) {
  return "    <tr>\r\n      <th>" + th + "</th>\r\n      <td>" + td + "</td>\r\n    </tr>\r\n";
}
// One row with a cell per string. Pass "th" for a table's header row.
std::string Cells(std::initializer_list<std::string> cells, const char* tag = "td") {
  std::string out = "    <tr>\r\n";
  for (const auto& c : cells) out += std::string("      <") + tag + ">" + c + "</" + tag + ">\r\n";
  return out + "    </tr>\r\n";
}

// The exact HTML. Unlike XML, the NP_Initialize row reads "Ошибка: 127" rather than Null. Zones
// are rows spanning three columns, and zone 1 has a heading but no rows.
std::string ExpectedHtml() {
  std::string checks = Cells({"LoadLibrary", "OK"});
  for (const char* e : kEntries)
    checks += Cells({e, std::string(e) == "NP_Initialize" ? "Ошибка: 127" : "OK"});
  return "<!DOCTYPE html>\r\n<html>\r\n  <head>\r\n    <meta charset=\"windows-1251\">\r\n"
         "    <title>Orvel PlugIn Info</title>\r\n    <style>\r\n      table, th, td {\r\n"
         "        border: 1px solid black;\r\n        border-collapse: collapse;\r\n      }\r\n      th, td "
         "{\r\n"
         "        padding: 5px;\r\n        text-align: left;\r\n      }\r\n      caption {\r\n"
         "        padding: 10px 5px 5px;\r\n        font-weight: bold;\r\n        font-style: italic;\r\n    "
         "  }\r\n"
         "      p {\r\n        color: red;\r\n      }\r\n    </style>\r\n  </head>\r\n  <body>\r\n"
         "    <p>Note &lt;b&gt; &amp; more</p>\r\n"
         "  <table style=\"width:100%\">\r\n    <caption><br>Информация о плагине</caption>\r\n" +
         Row2("Путь к плагину:", "{LIB}") + Row2("Версия:", "") + Row2("Домен в Hosts:", "Да") +
         "  </table>\r\n"
         "  <table style=\"width:100%\">\r\n    <caption>Проверка динамической библиотеки</caption>\r\n" +
         Cells({"Название проверки", "Результат проверки"}, "th") + checks +
         "  </table>\r\n"
         "  <table style=\"width:100%\">\r\n    <caption>Процессы, использующие плагин</caption>\r\n" +
         Cells({"PID", "Имя образа"}, "th") + Cells({"70000", "browser.exe"}) +
         "  </table>\r\n"
         "  <table style=\"width:100%\">\r\n    <caption><br>Настройки Proxy и ActiveX</caption>\r\n" +
         Cells({"ID параметра", "Название параметра", "Значение"}, "th") +
         Cells({"ProxyEnable", "Использовать прокси-сервер для локальных подключений", "Да"}) +
         Cells({"ProxyOverride", "Не использовать прокси-сервер для адресов", "&lt;local&gt;;*.corp"}) +
         "    <tr>\r\n      <td colspan=\"3\" style=\"text-align: center;\"><b>Зона: </b>Мой "
         "компьютер</td>\r\n"
         "    </tr>\r\n" +
         Cells({"1001", "Загружать подписанные элементы ActiveX", "Включено/Разрешено"}) +
         Cells({"120A", "Переопределять ограничения ActiveX для веб-сайтов (на базе домена)",
                "Отключено/Запрещено"}) +
         Cells({"120B", "Переопределять ограничения ActiveX для веб-сайтов (на базе домена)",
                "Допущенные администратором"}) +
         Cells({"2500", "Защищённый режим", "Неизвестное значение"}) +
         "    <tr>\r\n      <td colspan=\"3\" style=\"text-align: center;\"><b>Зона: </b>Местная "
         "интрасеть</td>\r\n"
         "    </tr>\r\n"
         "  </table>\r\n"
         "  <table style=\"width:100%\">\r\n    <caption><br>Журналирование</caption>\r\n" +
         Row2("Включено:", "Да") + Row2("Путь к файлам:", "%FullLibName|Dir%logs\\") +
         Row2("Имя файла:", "x.log") + Row2("Фактический путь:", "{DIR}logs\\") +
         Row2("Существующй путь:", "{DIR}") + Row2("Доступен:", "Да") + "  </table>\r\n  </body>\r\n</html>";
}

}  // namespace

TEST(InfoFiles, LiveCollectionWrittenInThreeForms) {
  Machine m;
  TCompositeInfo info{std::u16string(kPlugInMimeType), std::u16string(kPlugInProgID)};
  EXPECT_TRUE(info.Load());
  // Mappings are counted by the services object; zero after Load means the check released the
  // library it loaded.
  EXPECT_EQ(m.sys.mapped, 0);  // the library was released after the check

  EXPECT_EQ(U8(info.SaveAsXML(u"")), m.Fill(ExpectedXml()));
  TIniFile ini;
  info.SaveToIniFile(ini);
  // The INI object holds windows-1251 bytes, so the expected UTF-8 text is converted to UTF-16 and
  // then encoded before comparing. SaveAsXML returns UTF-16 instead.
  EXPECT_EQ(ini.Text(), EncodeCp1251(kittest::U16(m.Fill(ExpectedIni(), false))));
  // Values in the report are escaped: the path's "&" too.
  EXPECT_EQ(U8(info.SaveAsHTML(u"Note <b> & more")), m.Fill(ExpectedHtml()));
  // A note of spaces and tabs only is treated as blank, and no <p> element is written.
  EXPECT_EQ(U8(info.SaveAsHTML(u" \t ")).find("<p>"), std::string::npos);  // a blank note is left out
}

TEST(InfoFiles, FilesRoundTrip) {
  Machine m;
  TCompositeInfo info{std::u16string(kPlugInMimeType), std::u16string(kPlugInProgID)};
  ASSERT_TRUE(info.Load());
  std::u16string xinf = m.dir / u"info.XINF", iinf = m.dir / u"info.IInf", other = m.dir / u"info.txt";
  // The form is chosen by the extension, with letter case ignored: ".XINF" gives XML and ".IInf"
  // gives INI.
  info.SaveToFile(xinf);
  info.SaveToFile(iinf);
  info.SaveToFile(other);
  // An unknown extension writes nothing at all.
  EXPECT_FALSE(plat::FileExists(other));
  std::string xmlBytes = kittest::ReadFile(xinf);
  // The file holds the same text SaveAsXML returns, encoded as windows-1251 as its declaration
  // states.
  EXPECT_EQ(xmlBytes, EncodeCp1251(kittest::U16(m.Fill(ExpectedXml()))));
  EXPECT_EQ(kittest::ReadFile(iinf), EncodeCp1251(kittest::U16(m.Fill(ExpectedIni(), false))));

  // From XML: everything but the zone without settings (and the module that is no library).
  TCompositeInfo fromXml{u"", u""};
  // The bytes are decoded from windows-1251 before parsing, because LoadFromXML takes text, not
  // bytes.
  EXPECT_TRUE(fromXml.LoadFromXML(DecodeCp1251(xmlBytes)));
  TPlugInInfo& p = *fromXml.PlugInInfo();
  EXPECT_EQ(p.PlugInPath(), m.lib);
  // The name is the last component of the path read from the Path attribute.
  EXPECT_EQ(U8(p.PlugInName()), "npOrvel.dll");
  EXPECT_EQ(p.ClassID(), kClsid);
  EXPECT_TRUE(p.DomainInHosts());
  ASSERT_NE(p.LibCheckInfo(), nullptr);
  EXPECT_EQ(U8(p.LibCheckInfo()->Value(u"NP_Initialize")), "Null");
  EXPECT_EQ(U8(p.LibCheckInfo()->Value(u"NP_Initialize|Error")), "127");
  // 13 = LoadLibrary + the 11 entry names + NP_Initialize|Error.
  EXPECT_EQ(p.LibCheckInfo()->Count(), 13u);
  ASSERT_EQ(p.ProcessCount(), 1u);
  EXPECT_EQ(p.Process(0)->ID(), 70000u);
  ASSERT_EQ(p.Process(0)->Modules().size(), 1u);
  // The decimal 268435456 from the file reads back as 0x10000000.
  EXPECT_EQ(p.Process(0)->Modules()[0]->ID(), 0x10000000u);
  EXPECT_EQ(U8(p.Process(0)->Modules()[0]->BaseName()), "npOrvel.dll");
  TIEActiveXSettings& s = *fromXml.ActiveXSettings();
  EXPECT_TRUE(s.ProxyEnable());
  EXPECT_EQ(U8(s.ProxyOverride()), "<local>;*.corp");
  // Only zone 0 comes back, and it keeps all four settings.
  ASSERT_EQ(s.Zones().size(), 1u);  // a zone without settings is not restored from XML
  EXPECT_EQ(s.Zones()[0].Params.size(), 4u);
  // Params keep file order, so index 3 is 2500, whose value is 2.
  EXPECT_EQ(s.Zones()[0].Params[3]->Value(), 2);
  TLogInfo& l = *fromXml.LogInfo();
  EXPECT_TRUE(l.Enabled());
  // ExistingPath keeps its trailing delimiter through the round trip.
  EXPECT_EQ(U8(l.ExistingPath()), U8(m.folder));
  EXPECT_TRUE(l.PathAccess());
  // Written again it gives the same document, but for the lost zone.
  std::string again = U8(fromXml.SaveAsXML(u""));
  // Removing zone 1's two lines from the expected XML gives what the reloaded data writes.
  EXPECT_EQ(again, Replace(m.Fill(ExpectedXml()),
                           "      <Zone ID=\"1\" Caption=\"Местная интрасеть\">\r\n      </Zone>\r\n", ""));

  // From INI: everything, the zone without settings included.
  TIniFile ini(iinf);
  TCompositeInfo fromIni{u"", u""};
  EXPECT_TRUE(fromIni.LoadFromIniFile(ini));
  // INI keeps zone 1, because the zone list is a section of its own, so the XML written from it
  // matches fully.
  EXPECT_EQ(U8(fromIni.SaveAsXML(u"")), m.Fill(ExpectedXml()));
}

TEST(InfoFiles, XmlReadingRules) {
  FakeServices sys;
  TCompositeInfo info{u"", u""};
  // Self-closing elements, a PID above 65535, "Enable" as a number, missing "PathAccess" and
  // "ExistingPath", a change history, an unclosed root.
  EXPECT_TRUE(info.LoadFromXML(
      u"<?xml version=\"1.0\"?><Info><PlugIn Path=\"C:\\p\\x.dll\" DomainInHosts=\"TRUE\"/>"
      u"<IEProxySettings Enable=\"7\" Override=\"a\"/><ActiveXSettings><InternetZones>"
      u"<Zone ID=\"9\" Caption=\"Z\"><ZoneParam ID=\"1001\" Caption=\"c\" "
      u"Value=\"x\"/></Zone></InternetZones>"
      u"</ActiveXSettings><Logging Enabled=\"true\" FilePath=\"f\" FileName=\"n\" ActualPath=\"A\">"
      u"<ChangeHistory><LogFile Name=\"one\"/><LogFile Name=\"two\"/></ChangeHistory></Logging>"));
  // The name is taken after the last backslash of Path.
  EXPECT_EQ(U8(info.PlugInInfo()->PlugInName()), "x.dll");
  EXPECT_TRUE(info.PlugInInfo()->DomainInHosts());
  EXPECT_TRUE(info.ActiveXSettings()->ProxyEnable());
  ASSERT_EQ(info.ActiveXSettings()->Zones().size(), 1u);
  EXPECT_EQ(info.ActiveXSettings()->Zones()[0].Params[0]->Value(), 0);  // not a number: 0
  TLogInfo& l = *info.LogInfo();
  EXPECT_TRUE(l.Enabled());
  // With no ExistingPath, the ActualPath "A" is used. With no PathAccess, it reads true.
  EXPECT_EQ(U8(l.ExistingPath()), "A");
  EXPECT_TRUE(l.PathAccess());
  ASSERT_NE(l.ChangeHistory(), nullptr);
  EXPECT_EQ(l.ChangeHistory()->size(), 2u);

  // A second load on the same object: what it reports comes from the new document alone.
  EXPECT_TRUE(
      info.LoadFromXML(u"<Info><PlugIn Path=\"p\"><Processes><Process PID=\"4294967295\" Name=\"n\">"
                       u"<Modules><Module ID=\"5\" FileName=\"C:\\m\\a.dll\"/></Modules></Process>"
                       u"</Processes></PlugIn><IEProxySettings Enable=\"no\"/></Info>"));
  ASSERT_EQ(info.PlugInInfo()->ProcessCount(), 1u);
  // The largest 32-bit value, 4294967295, is kept as the PID without loss.
  EXPECT_EQ(info.PlugInInfo()->Process(0)->ID(), 4294967295u);
  EXPECT_FALSE(info.ActiveXSettings()->ProxyEnable());
  // An unclosed PlugIn fails, although an unclosed root passed above.
  EXPECT_FALSE(info.LoadFromXML(u"<Info><PlugIn></Info>"));
  // Empty text counts as a successful load.
  EXPECT_TRUE(info.LoadFromXML(u""));
}

TEST(InfoFiles, MissingIniSectionsEndTheLoad) {
  FakeServices sys;
  TCompositeInfo info{u"", u""};
  TIniFile ini;
  ini.SetText(
      "[IEProxySettings]\r\nEnable=1\r\n[ActiveXSettings\\InternetZones]\r\n0=Z\r\n[Logging]\r\nEnabled="
      "True\r\n");
  // Sections are read in order: PlugIn, proxy, zones, logging. A missing PlugIn section stops the
  // load before proxy and logging are read, so both stay false.
  EXPECT_FALSE(info.LoadFromIniFile(ini));  // no plug-in section: the others are not read
  EXPECT_FALSE(info.ActiveXSettings()->ProxyEnable());
  EXPECT_FALSE(info.LogInfo()->Enabled());
  ini.SetText(
      "[PlugIn]\r\nPath=C:\\x\\y.dll\r\nDomainInHosts=yes\r\n[IEProxySettings]\r\nEnable=1\r\n[Logging]"
      "\r\nEnabled=True\r\n");
  // The plug-in and proxy sections are read, then the missing zones section stops the load, so
  // Logging is never reached. DomainInHosts "yes" reads false.
  EXPECT_FALSE(info.LoadFromIniFile(ini));  // written while the zones key was missing
  EXPECT_EQ(U8(info.PlugInInfo()->PlugInName()), "y.dll");
  EXPECT_FALSE(info.PlugInInfo()->DomainInHosts());
  EXPECT_TRUE(info.ActiveXSettings()->ProxyEnable());
  EXPECT_FALSE(info.LogInfo()->Enabled());
  ini.SetText(
      "[PlugIn]\r\n[ActiveXSettings\\InternetZones]\r\n0=Z\r\n[ActiveXSettings\\InternetZone\\0]\r\n1001="
      "x\r\n"
      "120a=1\r\n[Logging]\r\nPathAccess=TRUE\r\n[Logging\\ChangeHistory]\r\n1=a\r\n2=b\r\n");
  EXPECT_TRUE(info.LoadFromIniFile(ini));
  const auto& params = info.ActiveXSettings()->Zones()[0].Params;
  // Params follow file order: index 0 is 1001, whose value "x" became -1.
  EXPECT_EQ(params[0]->Value(), -1);        // not a number: -1 from INI
  // "120a" in lower case finds no caption, because codes match exactly.
  EXPECT_EQ(U8(params[1]->Caption()), "");  // codes are compared exactly
  // "TRUE" in upper case is accepted for PathAccess.
  EXPECT_TRUE(info.LogInfo()->PathAccess());
  EXPECT_EQ(info.LogInfo()->ChangeHistory()->size(), 2u);
}

TEST(PlugInInspection, RegistrationVariants) {
  Machine m;
  TPlugInInfo p{std::u16string(kPlugInMimeType), std::u16string(kPlugInProgID)};
  // A MIME type key without "CLSID" falls back to the ProgID.
  m.sys.RegKey(TRegRoot::ClassesRoot, u"MIME\\Database\\Content Type\\application/x-Orvel-plugin").clear();
  // With the MIME key empty and no ProgID key yet, no CLSID is found and Load fails.
  EXPECT_FALSE(p.Load());
  m.sys.RegKey(TRegRoot::ClassesRoot, u"OrvelPlugin.OrvelControl\\CLSID")[u""] = FakeValue{false, 0, kClsid};
  EXPECT_TRUE(p.Load());
  EXPECT_EQ(U8(p.PlugInName()), "npOrvel.dll");
  EXPECT_EQ(p.ProcessCount(), 1u);
  // A registered file that is missing.
  m.sys.RegKey(TRegRoot::ClassesRoot, u"CLSID\\" + kClsid + u"\\InprocServer32")[u""] =
      FakeValue{false, 0, m.folder + u"gone.dll"};
  // The file is missing: Load fails but keeps the registered path, with an empty name and no
  // processes.
  EXPECT_FALSE(p.Load());
  EXPECT_EQ(p.PlugInPath(), m.folder + u"gone.dll");
  EXPECT_TRUE(p.PlugInName().empty());
  EXPECT_EQ(p.ProcessCount(), 0u);
  // A library that cannot be mapped: "Fail" with the code, no entry point lines.
  m.sys.RegKey(TRegRoot::ClassesRoot, u"CLSID\\" + kClsid + u"\\InprocServer32")[u""] =
      FakeValue{false, 0, m.lib};
  m.sys.mapFails = true;
  EXPECT_TRUE(p.Load());
  // Mapping fails, yet Load succeeds. The check holds only two values, LoadLibrary and
  // LoadLibrary|Error, because no entry points are probed.
  EXPECT_EQ(p.LibCheckInfo()->Count(), 2u);
  EXPECT_EQ(U8(p.LibCheckInfo()->Value(u"LoadLibrary|Error")), "193");
}

TEST(PlugInInspection, ProcessesFoundAndKilled) {
  Machine m;
  TPlugInInfo p{std::u16string(kPlugInMimeType), u""};
  // Loaded under a name in other letter case; a module without ".dll" does not count.
  m.sys.processes[900] = {u"orvelPluginHost.exe", m.folder, {{1, m.folder + u"NPORVEL.DLL"}}};
  m.sys.processes[901] = {u"other.exe", m.folder, {{1, m.folder + u"npOrvel.dll.bak"}}};
  ASSERT_TRUE(p.Load());
  ASSERT_EQ(p.ProcessCount(), 2u);
  // Matches the executable name without ".exe", ignoring case, and also requires the folder; the
  // same name in another folder returns null.
  EXPECT_EQ(p.FindProcess(u"ORVELPLUGINHOST", m.folder), p.Process(0));
  EXPECT_EQ(p.FindProcess(u"orvelPluginHost", m.dir.path()), nullptr);  // another folder
  // FindFirstProcess finds 901 even though 901 is not among the listed processes.
  auto first = p.FindFirstProcess(u"OTHER");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->ID(), 901u);
  std::vector<std::pair<std::u16string, TProcessInfo*>> lines;
  // Four lines: 900 and its module, then 70000 and its single kept module. Module lines are
  // indented by two spaces, and each line carries its process.
  p.SaveProcessesInfo(&lines, true, true);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(U8(lines[0].first), "900 - orvelPluginHost.exe");
  EXPECT_EQ(U8(lines[1].first), "  NPORVEL.DLL");
  EXPECT_EQ(lines[0].second, p.Process(0));
  // 901 was never listed, so nothing is ended and the result is Gone.
  EXPECT_EQ(p.KillProcess(901u), TKillResult::Gone);  // not listed: left alone
  EXPECT_EQ(p.KillProcess(70000u), TKillResult::Killed);
  EXPECT_EQ(p.ProcessCount(), 1u);
  int events = 0;
  // The callback fires once with a null process during KillAllProcesses; the count checks that
  // single call.
  p.OnProcessKilled = [&](TPlugInInfo*, TProcessInfo* process) { events += process == nullptr; };
  const TKillReport report = p.KillAllProcesses();
  EXPECT_TRUE(report.Gone.empty());
  EXPECT_TRUE(report.Failed.empty());
  EXPECT_EQ(p.ProcessCount(), 0u);
  EXPECT_EQ(events, 1);
  EXPECT_EQ(m.sys.killed, (std::vector<uint32_t>{70000, 900}));  // one by itself, then the rest
  EXPECT_TRUE(m.sys.shown.empty());
}

// A process the user may not end (access denied, or it refuses) is still running: it is reported as
// such, apart from those that were gone, and the others are terminated all the same.
TEST(PlugInInspection, AProcessThatCannotBeEndedIsReported) {
  Machine m;
  TPlugInInfo p{std::u16string(kPlugInMimeType), u""};
  m.sys.processes[900] = {u"orvelPluginHost.exe", m.folder, {{1, m.lib}}};
  m.sys.processes[901] = {u"service.exe", m.folder, {{1, m.lib}}};
  m.sys.processes[902] = {u"browser.exe", m.folder, {{1, m.lib}}};
  m.sys.refusing = {901};
  ASSERT_TRUE(p.Load());
  ASSERT_EQ(p.ProcessCount(), 4u);  // with the fixture's browser, 70000
  // The refusal is reported as Failed, and the process still leaves the list: the count goes from
  // 4 to 3.
  EXPECT_EQ(p.KillProcess(901u), TKillResult::Failed);
  EXPECT_EQ(p.ProcessCount(), 3u);
  // Reloading lists 901 again. Removing 902 afterwards makes it Gone at kill time.
  ASSERT_TRUE(p.Load());
  m.sys.processes.erase(902);
  // 901 is reported as Failed and 902 as Gone, while 900 and 70000 are still ended.
  const TKillReport report = p.KillAllProcesses();
  EXPECT_EQ(report.Failed, (std::vector<std::u16string>{u"901 - service.exe"}));
  EXPECT_EQ(report.Gone, (std::vector<std::u16string>{u"902 - browser.exe"}));
  EXPECT_EQ(m.sys.killed, (std::vector<uint32_t>{900, 70000}));
  EXPECT_EQ(p.ProcessCount(), 0u);
  // The Failed block comes first, then a blank line and the Gone block. Any failure makes the
  // message a Warning.
  ReportUnendedProcesses(report);
  ASSERT_EQ(m.sys.shown.size(), 1u);
  EXPECT_EQ(m.sys.shown[0].kind, TMessageKind::Warning);
  EXPECT_EQ(U8(m.sys.shown[0].text),
            "Эти процессы завершить не удалось (нет прав или процесс отказал):\r\n901 - service.exe\r\n\r\n"
            "Эти процессы уже не выполняются и не завершались:\r\n902 - browser.exe");
  // The first list is Gone and the second is Failed. With only Failed, a single block is shown.
  ReportUnendedProcesses({{}, {u"901 - service.exe"}});
  ASSERT_EQ(m.sys.shown.size(), 2u);
  EXPECT_EQ(m.sys.shown[1].kind, TMessageKind::Warning);
  EXPECT_EQ(U8(m.sys.shown[1].text),
            "Эти процессы завершить не удалось (нет прав или процесс отказал):\r\n901 - service.exe");
}

// A listed identifier may belong to another program by the time of the command (the listed one ended
// and the number was given again), or come from another machine's information file: only the process
// that still has the listed identifier and executable name is terminated; the others are reported.
TEST(PlugInInspection, OnlyTheListedProcessIsTerminated) {
  Machine m;
  TPlugInInfo p{std::u16string(kPlugInMimeType), u""};
  m.sys.processes[900] = {u"orvelPluginHost.exe", m.folder, {{1, m.lib}}};
  m.sys.processes[901] = {u"browser.exe", m.folder, {{1, m.lib}}};
  m.sys.processes[902] = {u"browser.exe", m.folder, {{1, m.lib}}};
  ASSERT_TRUE(p.Load());
  ASSERT_EQ(p.ProcessCount(), 4u);               // with the fixture's browser, 70000
  m.sys.processes[900].name = u"unrelated.exe";  // 900 ended and its number went to another program
  m.sys.processes.erase(902);                    // 902 ended
  EXPECT_EQ(p.KillProcess(900u), TKillResult::Gone);
  EXPECT_EQ(p.ProcessCount(), 3u);
  // 900 has already left the list, so only 902 is Gone here.
  EXPECT_EQ(p.KillAllProcesses().Gone, (std::vector<std::u16string>{u"902 - browser.exe"}));
  EXPECT_EQ(m.sys.killed, (std::vector<uint32_t>{901, 70000}));
  EXPECT_EQ(m.sys.processes.count(900), 1u);
  ReportUnendedProcesses({{u"900 - orvelPluginHost.exe", u"902 - browser.exe"}, {}});
  ASSERT_EQ(m.sys.shown.size(), 1u);
  // With Gone entries only, the message is Information, not Warning.
  EXPECT_EQ(m.sys.shown[0].kind, TMessageKind::Information);
  EXPECT_EQ(U8(m.sys.shown[0].text),
            "Эти процессы уже не выполняются и не завершались:\r\n900 - orvelPluginHost.exe\r\n902 - "
            "browser.exe");
  // An empty report shows nothing.
  ReportUnendedProcesses({});
  EXPECT_EQ(m.sys.shown.size(), 1u);

  // A list read from an information file names processes of the machine it was made on.
  kittest::TempDir dir;
  ASSERT_TRUE(kittest::WriteFile(dir / u"saved.xinf",
                                 "<Info><PlugIn Path=\"C:\\p\\x.dll\"><Processes><Process PID=\"12\" "
                                 "Name=\"a.exe\"><Modules></Modules></Process></Processes></PlugIn></Info>"));
  // PID 12 now runs explorer.exe, not the a.exe named in the file, so the kill answers Gone and
  // the killed list stays unchanged.
  m.sys.processes[12] = {u"explorer.exe", m.folder, {}};
  TCompositeInfo info{std::u16string(kPlugInMimeType), u""};
  // ".xinf" is read as XML.
  ASSERT_TRUE(LoadInfoFile(info, dir / u"saved.xinf"));
  ASSERT_EQ(info.PlugInInfo()->ProcessCount(), 1u);
  EXPECT_EQ(info.PlugInInfo()->KillProcess(12u), TKillResult::Gone);
  EXPECT_EQ(m.sys.killed, (std::vector<uint32_t>{901, 70000}));
}

TEST(SecuritySettings, ProxyAndZones) {
  Machine m;
  TIEActiveXSettings s;
  auto& inet = m.sys.RegKey(TRegRoot::CurrentUser, std::u16string(kProxySettingsKey));
  // Only 1 counts as enabled, so a value of 2 reads as off.
  inet[u"ProxyEnable"] = {true, 2, u""};  // only 1 counts
  inet[u"ProxyOverride"] = {false, 0, u"x;local.orvelplugin.net"};
  EXPECT_TRUE(s.Load());
  EXPECT_FALSE(s.ProxyEnable());
  // The override holds the domain as one of its ";"-separated items.
  EXPECT_TRUE(s.PlugInHostInProxyOverride());
  ASSERT_EQ(s.Zones().size(), 2u);  // "5" is skipped
  // 120A and 120B share one caption.
  EXPECT_EQ(U8(s.Zones()[0].Params[1]->Caption()), U8(s.Zones()[0].Params[2]->Caption()));
  // The lower-case code has no caption.
  EXPECT_EQ(U8(GetURLActionCaption(u"120a")), "");
  // Without the zones key: False, the proxy values stay.
  m.sys.registry.clear();
  m.sys.RegKey(TRegRoot::CurrentUser, std::u16string(kProxySettingsKey))[u"ProxyEnable"] = {true, 1, u""};
  EXPECT_FALSE(s.Load());
  EXPECT_TRUE(s.ProxyEnable());
  EXPECT_TRUE(s.Zones().empty());
}
