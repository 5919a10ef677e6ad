// The browser's proxy settings and the ActiveX-related permissions of the five standard security zones
// of the current user, read for display and for the information files; never changed here.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "custom_info.h"

namespace addon {

class TZoneParam {
 public:
  TZoneParam(std::u16string id, std::u16string caption, int32_t value)
      : FID(std::move(id)), FCaption(std::move(caption)), FValue(value) {}
  const std::u16string& ID() const { return FID; }
  const std::u16string& Caption() const { return FCaption; }
  int32_t Value() const { return FValue; }
  std::u16string ValueCaption() const;

 private:
  std::u16string FID;
  std::u16string FCaption;
  int32_t FValue;
};

struct TZone {
  std::u16string Caption;
  std::vector<std::unique_ptr<TZoneParam>> Params;
};

// The caption of a URL action code, compared exactly; empty for a code not read by the manager.
std::u16string GetURLActionCaption(std::u16string_view code);
// The caption of zone 0 to 4; empty for any other number.
std::u16string GetZoneCaption(int32_t zone);

inline constexpr std::u16string_view kZonesKey =
    u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Zones\\";

class TIEActiveXSettings : public TCustomInfo {
 public:
  ~TIEActiveXSettings() override;
  void DoBeginNode(const std::u16string& name) override;
  void DoEndNode(const std::u16string& name) override;
  void Clear() override;
  bool Load() override;
  std::u16string SaveAsXML(const std::u16string& indent) override;
  std::u16string SaveAsHTML(const std::u16string& indent) override;
  bool LoadFromIniFile(TIniFile& ini) override;
  void SaveToIniFile(TIniFile& ini) override;

  // Re-reads the proxy values only.
  void ReloadProxyInfo();

  const std::vector<TZone>& Zones() const { return FZones; }
  bool ProxyEnable() const { return FProxyEnable; }
  const std::u16string& ProxyOverride() const { return FProxyOverride; }
  bool PlugInHostInProxyOverride() const { return FPlugInHostInProxyOverride; }

 private:
  std::vector<TZone> FZones;
  bool FProxyEnable = false;
  std::u16string FProxyOverride;
  bool FPlugInHostInProxyOverride = false;
};

}  // namespace addon
