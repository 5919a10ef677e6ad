// Stand-in of the on-screen keyboard library: a scripted dialog that answers what a test asks of it and
// logs every call. See README.md.
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

#include "platform.h"

namespace {

// Default code of a refused parameter; the real library's codes are its own.
constexpr int32_t kDefaultRefuseCode = 7;

// The script: key=value lines in UTF-8, read afresh for every dialog.
using Script = std::map<std::string, std::string>;

Script ReadScript() {
  Script script;
  std::u16string file;
  if (!plat::GetEnv(u"QMVK_STANDIN_SCRIPT", file) || file.empty()) return script;
  std::FILE* f = plat::OpenFile(file, "rb");
  if (!f) return script;
  std::string text;
  char chunk[512];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
  std::fclose(f);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t eq = line.find('=');
    if (eq != std::string::npos && !line.empty() && line[0] != '#')
      script[line.substr(0, eq)] = line.substr(eq + 1);
    start = end + 1;
  }
  return script;
}

int32_t ScriptNumber(const Script& script, const std::string& key, int32_t fallback) {
  auto it = script.find(key);
  return it == script.end() ? fallback : static_cast<int32_t>(std::stol(it->second, nullptr, 0));
}

void Log(const std::string& line) {
  std::u16string file;
  if (!plat::GetEnv(u"QMVK_STANDIN_LOG", file) || file.empty()) return;
  if (std::FILE* f = plat::OpenFile(file, "ab")) {
    std::fwrite(line.data(), 1, line.size(), f);
    std::fputc('\n', f);
    std::fclose(f);
  }
}

std::string Quoted(const char16_t* text) {
  return text ? "\"" + plat::Utf16ToUtf8(text) + "\"" : std::string("nil");
}

}  // namespace

#if !defined(STANDIN_OMIT_NewForm)
KIT_EXPORT int32_t KIT_STDCALL NewForm() {
  try {
    const int32_t form = ScriptNumber(ReadScript(), "form", 1);
    Log("NewForm " + plat::Utf16ToUtf8(plat::OwnModuleFileName()) + " -> " + std::to_string(form));
    return form;
  } catch (...) {
    return 0;
  }
}
#endif

#if !defined(STANDIN_OMIT_SetParamData)
KIT_EXPORT int32_t KIT_STDCALL SetParamData(int32_t form, int32_t id, int32_t intValue,
                                            const char16_t* valueName, const char16_t* text) {
  try {
    const Script script = ReadScript();
    const int32_t code = ScriptNumber(script, "refuse", -1) == id
                             ? ScriptNumber(script, "refuse_code", kDefaultRefuseCode)
                             : 0;
    Log("SetParamData " + std::to_string(form) + " " + std::to_string(id) + " " + std::to_string(intValue) +
        " " + Quoted(valueName) + " " + Quoted(text) + " -> " + std::to_string(code));
    return code;
  } catch (...) {
    return kDefaultRefuseCode;
  }
}
#endif

#if !defined(STANDIN_OMIT_Show)
KIT_EXPORT int32_t KIT_STDCALL Show(int32_t form) {
  try {
    const int32_t code = ScriptNumber(ReadScript(), "show", 0);
    Log("Show " + std::to_string(form) + " -> " + std::to_string(code));
    return code;
  } catch (...) {
    return 1;
  }
}
#endif

#if !defined(STANDIN_OMIT_GetInputValue)
// With a null buffer reports the answer's length in characters; with a buffer writes the answer and a
// terminating zero (room for *length characters and the zero). "length=with_zero" in the script makes
// it count the terminating zero in the length, as some keyboard versions do.
KIT_EXPORT int32_t KIT_STDCALL GetInputValue(int32_t form, const char16_t* valueName, char16_t* buffer,
                                             int32_t* length) {
  try {
    const Script script = ReadScript();
    const int32_t code = ScriptNumber(script, "input_code", 0);
    auto answer = script.find("answer");
    const std::u16string value = answer == script.end() ? u"" : plat::Utf8ToUtf16(answer->second);
    const bool withZero = script.count("length") && script.at("length") == "with_zero";
    std::string line = "GetInputValue " + std::to_string(form) + " " + Quoted(valueName);
    if (!length) {
      Log(line + " no-length -> 1");
      return 1;
    }
    if (code != 0) {
      Log(line + (buffer ? " buffer" : " nil") + " -> " + std::to_string(code));
      return code;
    }
    const auto size = static_cast<int32_t>(value.size()) + (withZero ? 1 : 0);
    if (!buffer) {
      *length = size;
      Log(line + " nil -> 0 length " + std::to_string(size));
      return 0;
    }
    if (*length < size) {
      Log(line + " buffer " + std::to_string(*length) + " -> 2");
      return 2;
    }
    value.copy(buffer, value.size());
    buffer[value.size()] = u'\0';
    Log(line + " buffer " + std::to_string(*length) + " -> 0");  // never the answer itself
    return 0;
  } catch (...) {
    return 1;
  }
}
#endif

#if !defined(STANDIN_OMIT_Close)
KIT_EXPORT int32_t KIT_STDCALL Close(int32_t form) {
  try {
    Log("Close " + std::to_string(form));
  } catch (...) {
  }
  return 0;
}
#endif
