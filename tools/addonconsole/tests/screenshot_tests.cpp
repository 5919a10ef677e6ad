// Pictures of the main window in its modes and pages, drawn by the windows themselves into a bitmap
// (each window prints itself, its children on top): the bitmap has the window's size, is not blank,
// and every visible control with a text drew something inside its rectangle. The pictures are kept
// as PNG files in the working folder (the build's test results) for a person to look at.
#include <gtest/gtest.h>
#include <windows.h>
//
#include <commctrl.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "fake_services.h"
#include "kittest.h"
#include "main_window_win32.h"
#include "platform.h"
#include "resource.h"

using namespace addon;
using addontest::FakeServices;
using kittest::U8;

namespace {

constexpr uint32_t kUnpainted = 0xFF00FF;  // what no window drew over

struct Picture {
  int Width = 0, Height = 0;
  std::vector<uint32_t> Pixels;  // 0x00RRGGBB, top row first
  uint32_t At(int x, int y) const { return Pixels[static_cast<std::size_t>(y) * Width + x] & 0xFFFFFF; }
};

// The window as it draws itself at the origin of a bitmap of its size: the client area alone or the
// whole window.
Picture Print(HWND window, bool clientOnly) {
  RECT r;
  if (clientOnly)
    GetClientRect(window, &r);
  else
    GetWindowRect(window, &r);
  Picture p;
  p.Width = r.right - r.left;
  p.Height = r.bottom - r.top;
  if (p.Width <= 0 || p.Height <= 0) return p;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = p.Width;
  info.bmiHeader.biHeight = -p.Height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bitmap) {
    DeleteDC(dc);
    return {};
  }
  HGDIOBJ previous = SelectObject(dc, bitmap);
  const std::size_t count = static_cast<std::size_t>(p.Width) * p.Height;
  std::fill_n(static_cast<uint32_t*>(bits), count, kUnpainted);
  SendMessageW(window, WM_PRINT, reinterpret_cast<WPARAM>(dc),
               PRF_CLIENT | PRF_ERASEBKGND | (clientOnly ? 0 : PRF_NONCLIENT));
  GdiFlush();
  p.Pixels.assign(static_cast<uint32_t*>(bits), static_cast<uint32_t*>(bits) + count);
  SelectObject(dc, previous);
  DeleteObject(bitmap);
  DeleteDC(dc);
  return p;
}

// Paints the window into the picture of `top`'s client area, inside `clip` (screen coordinates), then
// its visible children from the bottom of the z-order up, inside its own client area.
void Compose(HWND window, HWND top, Picture& canvas, POINT origin, RECT clip) {
  RECT own;
  if (window == top) {
    GetClientRect(window, &own);
    MapWindowPoints(window, HWND_DESKTOP, reinterpret_cast<POINT*>(&own), 2);
  } else {
    GetWindowRect(window, &own);
  }
  const Picture self = Print(window, window == top);
  RECT visible;
  if (!IntersectRect(&visible, &own, &clip) || self.Pixels.empty()) return;
  for (int y = visible.top; y < visible.bottom; ++y)
    for (int x = visible.left; x < visible.right; ++x) {
      const uint32_t c = self.At(x - own.left, y - own.top);
      const int cx = x - origin.x, cy = y - origin.y;
      if (c != kUnpainted && cx >= 0 && cy >= 0 && cx < canvas.Width && cy < canvas.Height)
        canvas.Pixels[static_cast<std::size_t>(cy) * canvas.Width + cx] = c;
    }
  RECT client;
  GetClientRect(window, &client);
  MapWindowPoints(window, HWND_DESKTOP, reinterpret_cast<POINT*>(&client), 2);
  RECT inner;
  if (!IntersectRect(&inner, &visible, &client)) return;
  HWND first = GetWindow(window, GW_CHILD);
  for (HWND child = first ? GetWindow(first, GW_HWNDLAST) : nullptr; child;
       child = GetWindow(child, GW_HWNDPREV))
    if (IsWindowVisible(child)) Compose(child, top, canvas, origin, inner);
}

// The client area of the window with everything on it.
Picture Render(HWND window) {
  RECT r;
  GetClientRect(window, &r);
  Picture p;
  p.Width = r.right;
  p.Height = r.bottom;
  p.Pixels.assign(static_cast<std::size_t>(p.Width) * p.Height, kUnpainted);
  POINT origin{0, 0};
  ClientToScreen(window, &origin);
  Compose(window, window, p, origin, {origin.x, origin.y, origin.x + r.right, origin.y + r.bottom});
  return p;
}

uint32_t Crc(const std::string& bytes) {
  static const auto table = [] {
    std::vector<uint32_t> t(256);
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : bytes) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

void Put32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

void Chunk(std::string& out, const char* type, const std::string& data) {
  Put32(out, static_cast<uint32_t>(data.size()));
  const std::string typed = type + data;
  out += typed;
  Put32(out, Crc(typed));
}

// An RGB PNG whose image data is stored without compression (deflate's stored blocks).
void WritePng(const Picture& p, const std::string& fileName) {
  std::string raw;
  raw.reserve(static_cast<std::size_t>(p.Height) * (1 + 3 * p.Width));
  for (int y = 0; y < p.Height; ++y) {
    raw += '\0';
    for (int x = 0; x < p.Width; ++x) {
      const uint32_t c = p.At(x, y);
      raw += static_cast<char>(c >> 16);
      raw += static_cast<char>(c >> 8);
      raw += static_cast<char>(c);
    }
  }
  std::string z = "\x78\x01";
  for (std::size_t pos = 0; pos < raw.size() || raw.empty();) {
    const std::size_t n = std::min<std::size_t>(65535, raw.size() - pos);
    z += static_cast<char>(pos + n == raw.size() ? 1 : 0);
    z += static_cast<char>(n & 0xFF);
    z += static_cast<char>(n >> 8);
    z += static_cast<char>(~n & 0xFF);
    z += static_cast<char>((~n >> 8) & 0xFF);
    z.append(raw, pos, n);
    pos += n;
    if (raw.empty()) break;
  }
  uint32_t a = 1, b = 0;
  for (unsigned char c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  Put32(z, (b << 16) | a);
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string header;
  Put32(header, static_cast<uint32_t>(p.Width));
  Put32(header, static_cast<uint32_t>(p.Height));
  header += std::string("\x08\x02\x00\x00\x00", 5);
  Chunk(png, "IHDR", header);
  Chunk(png, "IDAT", z);
  Chunk(png, "IEND", "");
  std::ofstream(fileName, std::ios::binary) << png;
}

std::u16string Text(HWND window) {
  wchar_t buffer[512] = {};
  GetWindowTextW(window, buffer, 512);
  return std::u16string(buffer, buffer + wcslen(buffer));
}

struct ControlVisit {
  const Picture* picture;
  POINT origin;
  std::vector<std::string>* faults;
  int checked = 0;
};

BOOL CALLBACK CheckControl(HWND child, LPARAM param) {
  auto& v = *reinterpret_cast<ControlVisit*>(param);
  wchar_t kind[32] = {};
  GetClassNameW(child, kind, 32);
  // Lists and trees count when they hold entries.
  const bool list = (wcscmp(kind, WC_TREEVIEWW) == 0 && TreeView_GetCount(child) > 0) ||
                    (wcscmp(kind, L"ListBox") == 0 && SendMessageW(child, LB_GETCOUNT, 0, 0) > 0) ||
                    (wcscmp(kind, WC_LISTVIEWW) == 0 && ListView_GetItemCount(child) > 0);
  if (!IsWindowVisible(child) || (Text(child).empty() && !list) || wcscmp(kind, L"#32770") == 0) return TRUE;
  RECT c;
  GetWindowRect(child, &c);
  const int left = std::max<int>(0, c.left - v.origin.x), top = std::max<int>(0, c.top - v.origin.y);
  const int right = std::min<int>(v.picture->Width, c.right - v.origin.x);
  const int bottom = std::min<int>(v.picture->Height, c.bottom - v.origin.y);
  bool varied = false;
  for (int y = top; y < bottom && !varied; ++y)
    for (int x = left; x < right && !varied; ++x) varied = v.picture->At(x, y) != v.picture->At(left, top);
  if (!varied)
    v.faults->push_back(U8(std::u16string(kind, kind + wcslen(kind))) + " \"" + U8(Text(child)) +
                        "\" drew nothing");
  ++v.checked;
  return TRUE;
}

// What is wrong with the picture of the window: blank, a part nobody drew, a visible control with a
// text (or a list or tree) that left one colour only inside its rectangle. Empty when nothing is.
std::vector<std::string> PictureFaults(HWND window, const Picture& p) {
  std::vector<std::string> faults;
  RECT r;
  GetClientRect(window, &r);
  if (p.Width != r.right || p.Height != r.bottom) faults.push_back("not the size of the client area");
  std::map<uint32_t, std::size_t> colours;
  for (uint32_t c : p.Pixels) ++colours[c & 0xFFFFFF];
  std::size_t most = 0;
  for (const auto& [colour, count] : colours) most = std::max(most, count);
  if (colours.size() <= 3 || most >= p.Pixels.size() * 97 / 100) faults.push_back("blank");
  if (colours.count(kUnpainted)) faults.push_back("a part of the window drew nothing");
  POINT origin{0, 0};
  ClientToScreen(window, &origin);
  ControlVisit visit{&p, origin, &faults};
  EnumChildWindows(window, CheckControl, reinterpret_cast<LPARAM>(&visit));
  if (visit.checked < 5) faults.push_back("fewer than five controls");
  return faults;
}

// Renders the window, keeps the picture under the name and answers what is wrong with it.
std::vector<std::string> Shoot(HWND window, const std::string& name) {
  const Picture p = Render(window);
  WritePng(p, name);
  return PictureFaults(window, p);
}

// Renders the modal dialog with this caption from a second thread while `open` runs, then closes it.
std::vector<std::string> ShootDialog(const wchar_t* caption, const std::string& name,
                                     const std::function<void()>& open) {
  std::vector<std::string> faults{"the dialog did not open"};
  std::thread driver([&] {
    for (int i = 0; i < 200; ++i, Sleep(50)) {
      HWND dialog = FindWindowW(L"#32770", caption);
      if (!dialog || !IsWindowVisible(dialog)) continue;
      faults = Shoot(dialog, name);
      PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
      return;
    }
  });
  open();
  driver.join();
  return faults;
}

void Pump() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

}  // namespace

TEST(Screenshots, BothModesAndTheExtendedPages) {
  FakeServices machine;
  kittest::TempDir dir;
  std::u16string oldAppData;
  plat::GetEnv(u"AppData", oldAppData);
  plat::SetEnv(u"AppData", dir / u"roaming");
  const std::u16string info = dir / u"saved.xinf";
  std::ofstream(std::filesystem::path(plat::ToNativePath(info)), std::ios::binary)
      << "<Info><PlugIn Path=\"C:\\Program Files\\Orvel\\npOrvel.dll\" Version=\"3.1.4.15\" "
         "DomainInHosts=\"TRUE\">"
         "<Processes><Process PID=\"1204\" Name=\"browser.exe\"><Modules></Modules></Process>"
         "<Process PID=\"2210\" "
         "Name=\"orvelPluginHost.exe\"><Modules></Modules></Process></Processes></PlugIn>"
         "<IEProxySettings Enable=\"1\" Override=\"&lt;local&gt;;local.orvelplugin.net\"/>"
         "<Logging Enabled=\"true\" FilePath=\"%AppData%\\Orvel\\OrvelPlugIn\\Logs\\\" "
         "FileName=\"%LibName% %DateTime|yyyy-mm-dd hh-nn%.log\" ActualPath=\"C:\\Logs\\\"/></Info>";
  const std::u16string program = dir / u"AddonConsole.exe";

  using Faults = std::vector<std::string>;
  // The extended pages from the information file.
  HWND main = CreateMainWindow({info}, program);
  ASSERT_NE(main, nullptr);
  Pump();
  HWND tabs = GetDlgItem(main, IDC_TABS);
  const char* const pages[] = {"plugin", "settings", "logging"};
  for (int i = 0; i < 3; ++i) {
    TabCtrl_SetCurSel(tabs, i);
    NMHDR change{tabs, IDC_TABS, static_cast<UINT>(TCN_SELCHANGE)};
    SendMessageW(main, WM_NOTIFY, IDC_TABS, reinterpret_cast<LPARAM>(&change));
    Pump();
    const std::string name = std::string("addonconsole-extended-") + pages[i] + ".png";
    EXPECT_EQ(Shoot(main, name), Faults{}) << name;
  }

  // The normal mode with the same information, its log-name dialog and the mail dialog.
  SendMessageW(main, WM_COMMAND, IDM_EXT_MODE, 0);
  Pump();
  EXPECT_EQ(Shoot(main, "addonconsole-normal.png"), Faults{});
  HWND summary = nullptr;
  for (HWND child = GetWindow(main, GW_CHILD); child && !summary; child = GetWindow(child, GW_HWNDNEXT))
    if (GetDlgItem(child, IDC_CHANGE_LOG)) summary = child;
  ASSERT_NE(summary, nullptr);
  EXPECT_EQ(ShootDialog(L"Введите путь и имя файла", "addonconsole-log-name.png",
                        [&] { SendMessageW(summary, WM_COMMAND, IDC_CHANGE_LOG, 0); }),
            Faults{});
  EXPECT_EQ(ShootDialog(L"Отправить по почте", "addonconsole-mail.png",
                        [&] { SendMessageW(main, WM_COMMAND, IDC_SEND, 0); }),
            Faults{});
  DestroyWindow(main);
  plat::SetEnv(u"AppData", oldAppData);
}
