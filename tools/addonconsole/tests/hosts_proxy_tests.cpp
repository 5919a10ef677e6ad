#include <gtest/gtest.h>

#include "command_line.h"
#include "fake_services.h"
#include "hosts_proxy.h"
#include "kittest.h"

using namespace addon;
using addontest::FakeServices;
using kittest::U8;

namespace {
const std::string kDomain = U8(kPlugInDomain);
}

TEST(Hosts, WhichLinesMapTheDomain) {
  struct Case {
    std::string text;
    bool present;
  };
  const Case cases[] = {
      {"127.0.0.1 " + kDomain, true},
      {"  127.0.0.1\t \t" + kDomain + "  \r\n", true},
      {"127.0.0.1 LOCAL.ORVELPLUGIN.NET", true},  // letter case ignored
      {"# 127.0.0.1 " + kDomain, false},          // commented out
      {"10.0.0.5 " + kDomain, false},             // another address
      {"127.0.0.1 localhost\n::1 localhost\n127.0.0.1 " + kDomain, true},
      {"127.0.0.1 localhost " + kDomain + " # ours", true},  // one of several names, comment after
      {"127.0.0.10 x" + kDomain, false},                     // a longer address is another address
      {"127.0.0.1 my" + kDomain, false},                     // a longer name is another name
      {"127.0.0.1 " + kDomain + "x", false},
      {"127.0.0.1 # " + kDomain, false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(HostsTextMapsDomain(c.text, kPlugInDomain), c.present) << c.text;
}

TEST(Hosts, WriterAppendsOneLineOnItsOwn) {
  struct Case {
    std::string before, after;
  };
  const std::string line = "127.0.0.1\t" + kDomain + "\r\n";
  const Case cases[] = {
      {"", "\r\n" + line},                                            // an empty file starts with CR LF
      {"127.0.0.1 localhost", "127.0.0.1 localhost\r\n" + line},      // no final line break
      {"127.0.0.1 localhost\r\n", "127.0.0.1 localhost\r\n" + line},  // ends with CR LF
      {"10.0.0.5 " + kDomain + "\n", "10.0.0.5 " + kDomain + "\n" + line},
  };
  kittest::TempDir dir;
  FakeServices sys;
  sys.hostsFile = dir / u"hosts";
  for (const Case& c : cases) {
    ASSERT_TRUE(kittest::WriteFile(sys.hostsFile, c.before));
    EXPECT_FALSE(IsDomainInHosts());
    EXPECT_EQ(WriteDomainToHosts(false), 0);
    EXPECT_EQ(kittest::ReadFile(sys.hostsFile), c.after);
    EXPECT_TRUE(IsDomainInHosts());
  }
  EXPECT_TRUE(sys.shown.empty());
  // Present already: told so, nothing written, 0 in either mode.
  EXPECT_EQ(WriteDomainToHosts(true), 0);
  EXPECT_EQ(kittest::ReadFile(sys.hostsFile), cases[3].after);
  ASSERT_EQ(sys.shown.size(), 1u);
  EXPECT_EQ(sys.shown[0].kind, TMessageKind::Information);
  EXPECT_EQ(U8(sys.shown[0].text), "Информация о домене плагина уже содержится в Hosts");
}

TEST(Hosts, AFailedWriteIsReportedAndAnswersOne) {
  kittest::TempDir dir;
  FakeServices sys;
  sys.hostsFile = dir / u"no-such-folder/hosts";
  EXPECT_FALSE(IsDomainInHosts());
  EXPECT_EQ(WriteDomainToHosts(false), 1);
  ASSERT_EQ(sys.shown.size(), 1u);
  EXPECT_EQ(sys.shown[0].kind, TMessageKind::Error);
  EXPECT_TRUE(
      U8(sys.shown[0].text).starts_with("Ошибка записи информации о домене плагина в Hosts (EFOpenError): "))
      << U8(sys.shown[0].text);
  // In command-line mode the error goes to the hidden console's error output, not to a box.
  EXPECT_EQ(WriteDomainToHosts(true), 1);
  EXPECT_EQ(sys.shown.size(), 1u);
  ASSERT_EQ(sys.errorLines.size(), 1u);
  EXPECT_EQ(sys.errorLines[0], sys.shown[0].text);
}

TEST(ProxyOverride, AppendRule) {
  struct Case {
    std::u16string_view before, after;
  };
  const Case cases[] = {{u"", u"local.orvelplugin.net"},
                        {u"<local>", u"<local>;local.orvelplugin.net"},
                        {u"<local>;", u"<local>;local.orvelplugin.net"},
                        {u"LOCAL.ORVELPLUGIN.NET", u"LOCAL.ORVELPLUGIN.NET;local.orvelplugin.net"}};
  for (const Case& c : cases)
    EXPECT_EQ(U8(AppendDomainToProxyOverride(c.before, kPlugInDomain)), U8(c.after));
}

TEST(ProxyOverride, CheckAndWriter) {
  FakeServices sys;
  const std::u16string key(kProxySettingsKey);
  // The key does not open: nothing written is a failure.
  EXPECT_FALSE(IsDomainInProxyOverride());
  EXPECT_EQ(WriteDomainToProxyOverride(false), 1);
  ASSERT_EQ(sys.shown.size(), 1u);
  EXPECT_TRUE(
      U8(sys.shown[0].text)
          .starts_with(
              "Ошибка записи информации о домене плагина в исключения прокси-сервера (ERegistryError): "));

  auto& values = sys.RegKey(TRegRoot::CurrentUser, key);
  values[u"ProxyOverride"] = {false, 0, u"<local>;" + std::u16string(u"LOCAL.ORVELPLUGIN.NET")};
  EXPECT_FALSE(IsDomainInProxyOverride());  // letter case counts here
  EXPECT_EQ(WriteDomainToProxyOverride(false), 0);
  EXPECT_EQ(U8(values[u"ProxyOverride"].text), "<local>;LOCAL.ORVELPLUGIN.NET;local.orvelplugin.net");
  EXPECT_TRUE(IsDomainInProxyOverride());
  EXPECT_EQ(WriteDomainToProxyOverride(true), 0);
  EXPECT_EQ(U8(sys.shown.back().text),
            "Информация о домене плагина уже содержится в исключениях прокси-сервера");

  // Missing value: the domain alone. A value of another type: an error, nothing written.
  values.erase(u"ProxyOverride");
  EXPECT_EQ(WriteDomainToProxyOverride(false), 0);
  EXPECT_EQ(U8(values[u"ProxyOverride"].text), "local.orvelplugin.net");
  values[u"ProxyOverride"] = {true, 5, u""};
  EXPECT_EQ(WriteDomainToProxyOverride(true), 1);
  EXPECT_TRUE(values[u"ProxyOverride"].isNumber);
  EXPECT_EQ(sys.errorLines.size(), 1u);
}

TEST(CommandLine, SwitchesInOrderAndExitCodes) {
  kittest::TempDir dir;
  FakeServices sys;
  sys.hostsFile = dir / u"hosts";
  auto& proxy = sys.RegKey(TRegRoot::CurrentUser, std::u16string(kProxySettingsKey));

  EXPECT_EQ(RunServiceSwitches({}), std::nullopt);
  EXPECT_EQ(RunServiceSwitches({u"/E", u"x.iinf", u"/W"}), std::nullopt);  // the window opens

  // The hosts write fails: 1 at once, the proxy is not attempted.
  EXPECT_EQ(RunServiceSwitches({u"/WH", u"/WP"}), 1);
  EXPECT_TRUE(proxy.empty());

  ASSERT_TRUE(kittest::WriteFile(sys.hostsFile, "127.0.0.1 localhost\r\n"));
  EXPECT_EQ(RunServiceSwitches({u"/wh", u"/wp"}), 0);
  EXPECT_TRUE(IsDomainInHosts());
  EXPECT_TRUE(IsDomainInProxyOverride());
  EXPECT_EQ(RunServiceSwitches({u"/WH", u"/E"}), 0);  // "/E" means nothing here; present: 0
}
