/*
 * Reads the current user's proxy switch, proxy exception list and, for zones 0 to 4, the values of
 * twelve URL actions from the registry, and carries them through the information formats. Load
 * fills zones from the registry, LoadFromIniFile and the XML node handlers rebuild them from a
 * saved file, and the Save… methods write them out. The INI form keys zones by their position in
 * FZones.
 */
#include "ie_settings.h"

#include <array>
#include <utility>

#include "hosts_proxy.h"
#include "html_report.h"
#include "system_services.h"

namespace addon {
namespace {

// Codes are the registry value names under a zone key, matched exactly, case included, by
// GetURLActionCaption; this order is the order params are read and shown.
constexpr std::array<std::pair<std::u16string_view, std::u16string_view>, 12> kURLActions = {{
    {u"1001", u"Загружать подписанные элементы ActiveX"},
    {u"1004", u"Загружать неподписанные элементы ActiveX"},
    {u"1200", u"Запускать элементы ActiveX и подключаемые модули"},
    {u"1201", u"Использование элементов ActiveX, не помеченных как безопасные для выполнения сценариев"},
    {u"1208",
     u"Разрешить запуск элементов управления ActiveX, которые не использовались ранее, без предупреждения"},
    {u"1209", u"Разрешить сценарии"},
    {u"120A", u"Переопределять ограничения ActiveX для веб-сайтов (на базе домена)"},
    {u"120B", u"Переопределять ограничения ActiveX для веб-сайтов (на базе домена)"},
    {u"1405", u"Выполнять сценарии элементов управления ActiveX, помеченных как безопасные"},
    {u"2000", u"Поведение двоичного кода и сценариев"},
    {u"2201", u"Автоматически запрашивать элементы управления ActiveX"},
    {u"2500", u"Защищённый режим"},
}};

constexpr std::array<std::u16string_view, 5> kZoneCaptions = {
    u"Мой компьютер", u"Местная интрасеть", u"Надежные узлы", u"Интернет", u"Ограниченные узлы"};

// Parses a whole decimal number; empty text, any non-digit or a value beyond int32 gives fallback,
// e.g. "3" gives 3 and "3a" the fallback.
int32_t ReadNumberOr(std::u16string_view text, int32_t fallback) {
  int32_t v = 0;
  return TryStrToInt(text, v) ? v : fallback;
}

}  // namespace

std::u16string GetURLActionCaption(std::u16string_view code) {
  for (const auto& [id, caption] : kURLActions)
    if (id == code) return std::u16string(caption);
  return {};
}

std::u16string GetZoneCaption(int32_t zone) {
  return zone >= 0 && zone < 5 ? std::u16string(kZoneCaptions[static_cast<std::size_t>(zone)]) : u"";
}

// Any number not listed, including the -1 that LoadFromIniFile gives an unparsable value, shows as
// unknown.
std::u16string TZoneParam::ValueCaption() const {
  switch (FValue) {
    case 0:
      return u"Включено/Разрешено";
    case 1:
      return u"По запросу";
    case 3:
      return u"Отключено/Запрещено";
    case 65536:
      return u"Допущенные администратором";
    default:
      return u"Неизвестное значение";
  }
}

TIEActiveXSettings::~TIEActiveXSettings() { Clear(); }

void TIEActiveXSettings::Clear() { FZones.clear(); }

void TIEActiveXSettings::ReloadProxyInfo() {
  auto key = Services().OpenKey(TRegRoot::CurrentUser, std::u16string(kProxySettingsKey), false);
  if (!key) return;
  int32_t enable = 0;
  FProxyEnable = key->ReadInteger(u"ProxyEnable", enable) && enable == 1;
  FProxyOverride.clear();
  try {
    key->ReadString(std::u16string(kProxyOverrideValue), FProxyOverride);
  } catch (const ERegistryError&) {
    FProxyOverride.clear();  // not a list
  }
  // Derived by substring search each time the proxy values are read.
  FPlugInHostInProxyOverride = FProxyOverride.find(kPlugInDomain) != std::u16string::npos;
}

bool TIEActiveXSettings::Load() {
  Clear();
  ReloadProxyInfo();
  TSystemServices& sys = Services();
  std::vector<std::u16string> names;
  {
    auto zones = sys.OpenKey(TRegRoot::CurrentUser, std::u16string(kZonesKey), false);
    // Without the Zones key, Load fails with the zones empty but the proxy values already read.
    if (!zones) return false;
    names = zones->SubKeyNames();
  }
  for (const std::u16string& name : names) {
    int32_t number = ReadNumberOr(name, -1);
    // Only subkeys named 0 to 4 become zones: "3" is kept, "5" or "abc" skipped; FZones follows
    // the order of the subkey names.
    if (number < 0 || number > 4) continue;
    // The zone is added before its key is opened, so a zone whose key cannot be opened still
    // appears, with its caption and no params.
    TZone& zone = FZones.emplace_back();
    zone.Caption = GetZoneCaption(number);
    auto key = sys.OpenKey(TRegRoot::CurrentUser, std::u16string(kZonesKey) + name, false);
    if (!key) continue;
    for (const auto& [id, caption] : kURLActions) {
      int32_t value = 0;
      if (key->ReadInteger(std::u16string(id), value))
        zone.Params.push_back(
            std::make_unique<TZoneParam>(std::u16string(id), std::u16string(caption), value));
    }
  }
  return true;
}

std::u16string TIEActiveXSettings::SaveAsXML(const std::u16string& indent) {
  std::u16string out = indent + u"<IEProxySettings" + XmlAttr(u"Enable", BoolText(FProxyEnable)) +
                       XmlAttr(u"Override", FProxyOverride) + u"/>\r\n";
  out += indent + u"<ActiveXSettings>\r\n" + indent + u"  <InternetZones>\r\n";
  for (std::size_t i = 0; i < FZones.size(); ++i) {
    // The Zone ID written is the position in FZones, not the registry zone number.
    out += indent + u"    <Zone" + XmlAttr(u"ID", UIntToStr(i)) + XmlAttr(u"Caption", FZones[i].Caption) +
           u">\r\n";
    for (const auto& p : FZones[i].Params)
      out += indent + u"      <ZoneParam" + XmlAttr(u"ID", p->ID()) + XmlAttr(u"Caption", p->Caption()) +
             XmlAttr(u"Value", IntToStr(p->Value())) + XmlAttr(u"ValueCaption", p->ValueCaption()) +
             u"/>\r\n";
    out += indent + u"    </Zone>\r\n";
  }
  out += indent + u"  </InternetZones>\r\n" + indent + u"</ActiveXSettings>\r\n";
  return out;
}

std::u16string TIEActiveXSettings::SaveAsHTML(const std::u16string& indent) {
  std::u16string out;
  if (FZones.empty()) return out;
  THtmlTable t(out, indent, u"Настройки Proxy и ActiveX", true);
  t.Row({{true, u"ID параметра"}, {true, u"Название параметра"}, {true, u"Значение"}});
  t.Row({{false, u"ProxyEnable"},
         {false, u"Использовать прокси-сервер для локальных подключений"},
         {false, FProxyEnable ? u"Да" : u"Нет"}});
  t.Row({{false, u"ProxyOverride"},
         {false, u"Не использовать прокси-сервер для адресов"},
         {false, FProxyOverride}});
  for (const TZone& zone : FZones) {
    t.SpanRow(u"Зона: ", zone.Caption);
    for (const auto& p : zone.Params)
      t.Row({{false, p->ID()}, {false, p->Caption()}, {false, p->ValueCaption()}});
  }
  return out;
}

// Zone captions go under InternetZones keyed by position, each zone's params under
// InternetZone\<position>: a first zone with action 1200 set to 3 gives "0=<caption>" and, in
// [ActiveXSettings\InternetZone\0], "1200=3".
void TIEActiveXSettings::SaveToIniFile(TIniFile& ini) {
  ini.WriteBool(u"IEProxySettings", u"Enable", FProxyEnable);
  ini.WriteString(u"IEProxySettings", u"Override", FProxyOverride);
  for (std::size_t i = 0; i < FZones.size(); ++i)
    ini.WriteString(u"ActiveXSettings\\InternetZones", UIntToStr(i), FZones[i].Caption);
  for (std::size_t i = 0; i < FZones.size(); ++i)
    for (const auto& p : FZones[i].Params)
      ini.WriteString(u"ActiveXSettings\\InternetZone\\" + UIntToStr(i), p->ID(), IntToStr(p->Value()));
}

bool TIEActiveXSettings::LoadFromIniFile(TIniFile& ini) {
  // Proxy values are taken even when the zone section is missing; then the zones held before stay
  // and false is returned.
  FProxyEnable = ini.ReadBool(u"IEProxySettings", u"Enable", false);
  FProxyOverride = ini.ReadString(u"IEProxySettings", u"Override");
  if (!ini.SectionExists(u"ActiveXSettings\\InternetZones")) return false;
  Clear();
  for (auto& [key, caption] : ini.ReadSectionValues(u"ActiveXSettings\\InternetZones")) {
    TZone& zone = FZones.emplace_back();
    zone.Caption = std::move(caption);
    // Param captions are looked up again from the codes, so an unknown code gets an empty caption,
    // and an unparsable value becomes -1.
    for (auto& [id, value] : ini.ReadSectionValues(u"ActiveXSettings\\InternetZone\\" + key))
      zone.Params.push_back(
          std::make_unique<TZoneParam>(id, GetURLActionCaption(id), ReadNumberOr(value, -1)));
  }
  return true;
}

void TIEActiveXSettings::DoBeginNode(const std::u16string& name) {
  const std::u16string& current = FXMLParser->CurrentNode();
  // An InternetZones node inside ActiveXSettings empties the zone list, so the file's zones
  // replace those already held.
  if (SameAsciiText(name, u"InternetZones")) {
    if (SameAsciiText(current, u"ActiveXSettings")) Clear();
  } else if (SameAsciiText(name, u"ZoneParam")) {
    if (SameAsciiText(current, u"Zone"))
      FZones.emplace_back().Caption = FXMLParser->NodeAttributes().Value(u"Caption");
  } else {
    TCustomInfo::DoBeginNode(name);
  }
}

void TIEActiveXSettings::DoEndNode(const std::u16string& name) {
  const std::u16string& current = FXMLParser->CurrentNode();
  const TNameValueList& a = FXMLParser->NodeAttributes();
  if (SameAsciiText(name, u"ZoneParam")) {
    // A ZoneParam goes to the last zone; with no zone yet it is dropped, and an unparsable Value
    // becomes 0.
    if (current == u"ZoneParam" && !FZones.empty())
      FZones.back().Params.push_back(std::make_unique<TZoneParam>(a.Value(u"ID"), a.Value(u"Caption"),
                                                                  ReadNumberOr(a.Value(u"Value"), 0)));
  } else if (SameAsciiText(name, u"IEProxySettings")) {
    if (current == u"IEProxySettings") {
      std::u16string enable = a.Value(u"Enable");
      int32_t number = 0;
      // True when IsTrueText accepts the text, otherwise when it is a non-zero integer; e.g. "-1"
      // gives true and "abc" false, unless IsTrueText accepts it.
      FProxyEnable = IsTrueText(enable) ||
                     (!SameAsciiText(enable, u"False") && TryStrToInt(enable, number) && number != 0);
      FProxyOverride = a.Value(u"Override");
    }
  } else {
    TCustomInfo::DoEndNode(name);
  }
}

}  // namespace addon
