// The thread's last error, injected codes, the call log and the error entries.
#include "ccom_core.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "platform.h"

namespace ccs {

namespace {

// Trivially destructible, so that a call made while the process ends (an engine library freeing its
// wrappers at its own finalisation) still finds it.
struct LastError {
  uint32_t Code = 0;
  // Points only at string literals, so the stored pointer stays valid however long the thread
  // lives.
  const char* Entry = "";
};
thread_local LastError tError;

std::atomic<bool> gRandInited{false};
std::atomic<TETOKEN_passwd_callback> gPasswordCallback{nullptr};

// CCOM_STANDIN_INJECT: ";"-separated "entry=code" (every call) or "entry@n=code" (the n-th call counted
// from when the text was set).
struct Injection {
  std::mutex Lock;
  std::string Text;
  struct Rule {
    long long Call = 0;  // 0: every call
    uint32_t Code = 0;
  };
  std::multimap<std::string, Rule> Rules;
  std::map<std::string, long long> Calls;

  // Rebuilds the rules and resets every call counter. This is what makes the n-th-call rules count
  // from when the text was set.
  void Parse(const std::string& text) {
    Text = text;
    Rules.clear();
    Calls.clear();
    std::size_t pos = 0;
    // Using <= processes the text after the last ';' as well. An empty item, such as the one left
    // by a trailing ';', is skipped because it has no '='.
    while (pos <= text.size()) {
      std::size_t end = text.find(';', pos);
      if (end == std::string::npos) end = text.size();
      const std::string item = text.substr(pos, end - pos);
      pos = end + 1;
      const std::size_t eq = item.find('=');
      if (eq == std::string::npos || eq == 0) continue;
      std::string name = item.substr(0, eq);
      Rule rule;
      const std::size_t at = name.find('@');
      if (at != std::string::npos) {
        // The part after '@' is the call number. A value below 1, including text that does not
        // parse, drops the rule.
        rule.Call = std::atoll(name.c_str() + at + 1);
        name.resize(at);
        if (rule.Call < 1) continue;
      }
      // Base 0 accepts decimal, 0x hex and 0 octal. For example, "CADB_mkdir@2=0x1F" fails the
      // second CADB_mkdir call with 31. A code of 0 is dropped, since 0 would mean success.
      rule.Code = static_cast<uint32_t>(std::strtoul(item.c_str() + eq + 1, nullptr, 0));
      if (rule.Code) Rules.emplace(name, rule);
    }
  }
};
Injection gInjection;

std::mutex gLogLock;

}  // namespace

void Fail(const char* entry, uint32_t code) {
  tError.Code = code;
  tError.Entry = entry;
}

std::string Setting(const char* name) {
  std::u16string value;
  if (!plat::GetEnv(plat::AnsiToUtf16(name), value)) return {};
  return plat::Utf16ToUtf8(value);
}

uint32_t InjectedCode(const char* entry) {
  const std::string text = Setting("CCOM_STANDIN_INJECT");
  std::lock_guard<std::mutex> hold(gInjection.Lock);
  // The variable is reread on every call, so tests can change the rules between calls without
  // restarting the process.
  if (text != gInjection.Text) gInjection.Parse(text);
  if (gInjection.Rules.empty()) return 0;
  auto range = gInjection.Rules.equal_range(entry);
  if (range.first == range.second) return 0;
  // Calls are counted only for entries that have at least one rule. The first rule in insertion
  // order that matches this call decides the code.
  const long long call = ++gInjection.Calls[entry];
  for (auto it = range.first; it != range.second; ++it)
    if (it->second.Call == 0 || it->second.Call == call) return it->second.Code;
  return 0;
}

void Log(const char* entry, std::string_view detail, long long result) {
  // An unset or empty CCOM_STANDIN_LOG turns logging off.
  const std::string file = Setting("CCOM_STANDIN_LOG");
  if (file.empty()) return;
  std::lock_guard<std::mutex> hold(gLogLock);
  // Opens, appends and closes on every line under the lock, so lines from different threads never
  // interleave.
  std::FILE* f = plat::OpenFile(plat::Utf8ToUtf16(file), "ab");
  if (!f) return;
  // The detail is printed with an explicit length because a string_view need not be
  // null-terminated.
  std::fprintf(f, "%s(%.*s) = %lld", entry, static_cast<int>(detail.size()), detail.data(), result);
  if (tError.Code) std::fprintf(f, " [last error %u]", tError.Code);
  std::fputc('\n', f);
  std::fclose(f);
}

bool RandInited() { return gRandInited.load(); }
void SetRandInited() { gRandInited.store(true); }

TETOKEN_passwd_callback PasswordCallback() { return gPasswordCallback.load(); }
void SetPasswordCallback(TETOKEN_passwd_callback callback) { gPasswordCallback.store(callback); }

void Wipe(void* data, std::size_t size) {
  // Writes through a volatile pointer so the compiler cannot drop the stores as dead before the
  // memory is freed.
  volatile uint8_t* p = static_cast<uint8_t*>(data);
  for (std::size_t i = 0; i < size; ++i) p[i] = 0;
}

}  // namespace ccs

using namespace ccom;

// The error entries are never injected: they report what the others did.
void CCOM_STD ERR_set_last_error(uint32_t Code) {
  ccs::tError.Code = Code;
  ccs::tError.Entry = "ERR_set_last_error";
}

uint32_t CCOM_STD ERR_get_last_error() { return ccs::tError.Code; }

void CCOM_STD ERR_remove_state(uint32_t) {
  ccs::tError.Code = 0;
  ccs::tError.Entry = "";
}

char* CCOM_STD ERR_get_errors() {
  if (!ccs::tError.Code) return nullptr;
  char line[160];
  // The message names the entry and code that were last recorded on this thread.
  const int n = std::snprintf(line, sizeof(line), "ccom: %s failed with code %u\n", ccs::tError.Entry,
                              ccs::tError.Code);
  if (n <= 0) return nullptr;
  // snprintf answers the length it would have written, so an over-long line is clamped to the 159
  // characters that fit.
  const std::size_t size = static_cast<std::size_t>(n) < sizeof(line) ? n : sizeof(line) - 1;
  // Returned in malloc memory. CCLIB_mem_free releases such memory with std::free.
  char* text = static_cast<char*>(std::malloc(size + 1));
  if (!text) return nullptr;
  std::memcpy(text, line, size);
  text[size] = '\0';
  return text;
}

void CCOM_STD CCLIB_mem_free(void* Memory) { std::free(Memory); }

void CCOM_STD CCLIB_mem_clear_free(void* Memory, int32_t Len) {
  // The first Len bytes are wiped before the free. A null Memory or a Len of 0 or less skips the
  // wipe only.
  if (Memory && Len > 0) ccs::Wipe(Memory, static_cast<std::size_t>(Len));
  std::free(Memory);
}

void CCOM_STD CADB_init() {
  // The empty body leaves these entries with only what ccs::RunVoid does for every entry.
  ccs::RunVoid("CADB_init", "", [] {});
}

void CCOM_STD CADB_close() {
  ccs::RunVoid("CADB_close", "", [] {});
}

void CCOM_STD CCOM_TokenSetPasswordCallback(TETOKEN_passwd_callback Callback) {
  // Shares one stored callback with ETOKEN_set_passwd_callback, so whichever entry was called last
  // decides.
  ccs::RunVoid("CCOM_TokenSetPasswordCallback", "", [&] { ccs::SetPasswordCallback(Callback); });
}

void CCOM_STD ETOKEN_set_passwd_callback(TETOKEN_passwd_callback Callback) {
  ccs::RunVoid("ETOKEN_set_passwd_callback", "", [&] { ccs::SetPasswordCallback(Callback); });
}
