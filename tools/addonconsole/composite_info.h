// The whole of what the manager collects: the plug-in, the browser settings and the logging setting,
// saved and loaded together as INI (".iinf") or XML (".xinf") and rendered as the HTML report.
#pragma once

#include <memory>
#include <string>

#include "ie_settings.h"
#include "log_info.h"
#include "plugin_info.h"

namespace addon {

inline constexpr std::u16string_view kPlugInMimeType = u"application/x-Orvel-plugin";
inline constexpr std::u16string_view kPlugInProgID = u"OrvelPlugin.OrvelControl";

class TCompositeInfo : public TCustomInfo {
 public:
  TCompositeInfo(std::u16string appName, std::u16string className);
  ~TCompositeInfo() override;

  void Clear() override;
  bool Load() override;
  bool LoadFromXML(std::u16string_view xml) override;
  std::u16string SaveAsXML(const std::u16string& indent) override;
  // The argument is the user's note, shown above the tables when it is not blank.
  std::u16string SaveAsHTML(const std::u16string& note) override;
  bool LoadFromIniFile(TIniFile& ini) override;
  void SaveToIniFile(TIniFile& ini) override;
  // ".iinf" (any letter case) the INI form, ".xinf" the XML form; any other name writes nothing.
  void SaveToFile(const std::u16string& fileName) override;

  TPlugInInfo* PlugInInfo() const { return FPlugInInfo.get(); }
  TIEActiveXSettings* ActiveXSettings() const { return FActiveXSettings.get(); }
  TLogInfo* LogInfo() const { return FLogInfo.get(); }
  bool PlugInInfoLoaded() const { return FPlugInInfoLoaded; }
  bool ActiveXSettingsLoaded() const { return FActiveXSettingsLoaded; }
  bool LogInfoLoaded() const { return FLogInfoLoaded; }

 private:
  std::unique_ptr<TPlugInInfo> FPlugInInfo;
  bool FPlugInInfoLoaded = false;
  std::unique_ptr<TIEActiveXSettings> FActiveXSettings;
  bool FActiveXSettingsLoaded = false;
  std::unique_ptr<TLogInfo> FLogInfo;
  bool FLogInfoLoaded = false;
};

}  // namespace addon
