// The stand-in's shared services: see standin_core.h and README.md.
#include "standin_core.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <unordered_map>

#include "platform.h"

namespace mps {
namespace {

// Each thread keeps its own last result: RunCode, RunPointer and RunBool store every entry's code
// here, so one thread's call never overwrites another thread's answer.
thread_local int32_t tLastError = 0;
// Token errors are kept apart from the last result; LogoutToken and ClearLastTokenError set this
// value without touching tLastError.
thread_local int32_t tLastTokenError = 0;
// Trivial thread-local data only: the library may be unloaded while threads that called it live on.
thread_local char tKeyFileForPassword[mpro::kKeyPathSize];

// Serialises the appends to the trace file so that lines from concurrent calls never interleave.
std::mutex gTraceLock;
// Numbers start at 1, so 0 in tThreadNumber can mean "not yet given".
std::atomic<uint32_t> gNextThreadNumber{1};
thread_local uint32_t tThreadNumber = 0;

// A thread gets its number the first time it asks for one, in that order: the first thread to
// write a detailed trace line is 1, the next is 2.
uint32_t ThreadNumber() {
  if (tThreadNumber == 0) tThreadNumber = gNextThreadNumber++;
  return tThreadNumber;
}

// Any non-empty value other than "0" turns the detail on; the variable is read again on every
// trace line.
bool DetailedTrace() {
  std::u16string value;
  return plat::GetEnv(u"MPRO_STANDIN_LOG_DETAIL", value) && !value.empty() && value != u"0";
}

// One trace line. The short form (the default) is the name and arguments, with the result only when it
// is not a plain success; MPRO_STANDIN_LOG_DETAIL adds every result and the calling thread's number.
void Trace(const char* name, const std::string& args, const std::string& result, bool success) {
  // Tracing is off unless MPRO_STANDIN_LOG names a file; that variable is also read on each call.
  std::u16string file;
  if (!plat::GetEnv(u"MPRO_STANDIN_LOG", file) || file.empty()) return;
  std::string line = name;
  if (!args.empty()) line += " " + args;
  const bool detail = DetailedTrace();
  // In the short form a success shows no result; for example, a failing call that returned 7 is
  // traced as "Name args -> 7".
  if (!result.empty() && (detail || !success)) line += " -> " + result;
  if (detail) line += " [thread " + std::to_string(ThreadNumber()) + "]";
  line += '\n';
  std::lock_guard<std::mutex> hold(gTraceLock);
  // The file is opened in append mode and closed for each line, so the trace is complete on disk
  // even if the process ends abruptly.
  if (std::FILE* f = plat::OpenFile(file, "ab")) {
    std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
  }
}

// Notes use the name slot alone, with no arguments and no result.
void TraceNote(const std::string& text) { Trace(text.c_str(), "", "", true); }

// ---- injection ------------------------------------------------------------------------------------

std::mutex gCountLock;
// Counts every call of each entry name, even when no injection file is set, so an "nth=" line
// means the same call no matter when the file appears.
std::unordered_map<std::string, uint64_t> gCallCounts;

struct Injection {
  bool hasCode = false;
  int32_t code = 0;
  uint32_t delayMs = 0;
};

// The injection file (MPRO_STANDIN_INJECT), read at each call: lines "<Name> [code=<n>] [nth=<n>]
// [delay=<ms>]"; "#" starts a comment. A line with nth applies only to that call of the name (counted
// from 1 over the process); the first line that applies wins.
Injection FindInjection(const char* name) {
  Injection result;
  uint64_t count;
  {
    std::lock_guard<std::mutex> hold(gCountLock);
    // The count rises before the file is read, so the first call of a name sees count 1.
    count = ++gCallCounts[name];
  }
  std::u16string file;
  if (!plat::GetEnv(u"MPRO_STANDIN_INJECT", file) || file.empty()) return result;
  std::string text;
  if (!ReadWholeFile(file, text)) return result;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // Everything from "#" onward is dropped before the words are split.
    if (const auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::string word;
    // The first word must match the entry name exactly, case included.
    if (!(words >> word) || word != name) continue;
    Injection entry;
    uint64_t nth = 0;
    bool valid = true;
    while (words >> word) {
      const auto eq = word.find('=');
      if (eq == std::string::npos) {
        valid = false;
        break;
      }
      const std::string key = word.substr(0, eq), value = word.substr(eq + 1);
      try {
        if (key == "code") {
          entry.hasCode = true;
          // Base 0 accepts decimal, 0x hex and leading-0 octal; for example, "code=0x10" injects
          // 16.
          entry.code = static_cast<int32_t>(std::stoll(value, nullptr, 0));
        } else if (key == "nth") {
          nth = std::stoull(value);
        } else if (key == "delay") {
          entry.delayMs = static_cast<uint32_t>(std::stoul(value));
        } else {
          valid = false;
        }
      } catch (...) {
        valid = false;
      }
    }
    // A line with a word lacking "=", an unknown key or an unparsable number is skipped whole. For
    // example, "Sign nth=2 code=5" makes only the second Sign call of the process return 5.
    if (!valid || (nth != 0 && nth != count)) continue;
    return entry;
  }
  return result;
}

// ---- objects ----------------------------------------------------------------------------------------

struct ObjectEntry {
  ObjectKind kind;
  uint64_t id;
};
std::mutex gObjectLock;
std::map<const void*, ObjectEntry> gObjects;
std::map<const void*, uint64_t> gReleased;  // pointers released and not handed out again
// Ids are never reused, so a trace "#n" names one object even after its pointer is freed and
// handed out again.
uint64_t gNextId = 1;

// The names feed only the problem notes that Unregister writes to the trace.
const char* KindName(ObjectKind kind) {
  switch (kind) {
    case ObjectKind::Buffer:
      return "buffer";
    case ObjectKind::SignContext:
      return "sign context";
    case ObjectKind::CipherContext:
      return "cipher context";
    case ObjectKind::PKCS7:
      return "PKCS#7 context";
    case ObjectKind::CertContext:
      return "certificate context";
    case ObjectKind::RequestContext:
      return "request context";
  }
  return "object";
}

// ---- callbacks ----------------------------------------------------------------------------------------

std::mutex gCallbackLock;
// Indexed by the PasswordKind value, one slot per kind.
mpro::TPasswordCallback gPasswordCallbacks[6] = {};
mpro::TPrivateKeyErrorCallback gErrorCallback = nullptr;

}  // namespace

// Trace forms: a quoted text, or nil for a null pointer.
std::string Str(const char* text) { return text ? "\"" + std::string(text) + "\"" : "nil"; }
// A secret is never written out; only its absence or emptiness shows.
std::string Secret(const char* text) { return !text ? "nil" : *text ? "***" : "empty"; }
std::string Num(int64_t n) { return std::to_string(n); }
std::string Hex(uint64_t n) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(n));
  return text;
}
// A pointer handed out by Register shows as "#id"; any other non-null pointer shows only as "ptr".
std::string Ptr(const void* p) {
  if (!p) return "nil";
  std::lock_guard<std::mutex> hold(gObjectLock);
  const auto it = gObjects.find(p);
  return it == gObjects.end() ? "ptr" : "#" + std::to_string(it->second.id);
}

int32_t LastError() { return tLastError; }
void SetLastError(int32_t code) { tLastError = code; }
int32_t LastTokenError() { return tLastTokenError; }
void SetLastTokenError(int32_t code) { tLastTokenError = code; }

namespace {
// An entry's body behind the test's injected delay or code; an exception is an internal error.
int32_t RunInjected(const char* name, std::string& note, const std::function<int32_t()>& body) {
  // Exceptions from the injection file's parsing, the sleep or the body all end up as
  // kErrInternal, so none crosses the exported boundary.
  try {
    const Injection injection = FindInjection(name);
    if (injection.delayMs) plat::SleepMs(injection.delayMs);
    // An injected code replaces the body, which then never runs; the delay still happens first.
    if (injection.hasCode) {
      note = " (injected)";
      return injection.code;
    }
    return body();
  } catch (...) {
    return kErrInternal;
  }
}
}  // namespace

int32_t RunCode(const char* name, const std::string& args, const std::function<int32_t()>& body) {
  std::string note;
  const int32_t code = RunInjected(name, note, body);
  // The code is stored before tracing, so a trace failure cannot change what LastError answers.
  tLastError = code;
  try {
    // A call counts as a plain success only when it returned 0 without injection; an injected 0 is
    // still traced with its note.
    Trace(name, args, std::to_string(code) + note, code == 0 && note.empty());
  } catch (...) {
  }
  return code;
}

void* RunPointer(const char* name, const std::string& args, const std::function<int32_t(void*&)>& body) {
  void* result = nullptr;
  std::string note;
  int32_t code = RunInjected(name, note, [&] { return body(result); });
  if (code != 0) result = nullptr;  // a body that failed after allocating has released it itself
  // A body that claims success but sets no pointer is reported as an internal error, so a null
  // result always comes with a non-zero code.
  if (code == 0 && !result) code = kErrInternal;
  tLastError = code;
  try {
    Trace(name, args, result ? Ptr(result) : "nil, code " + std::to_string(code) + note, result != nullptr);
  } catch (...) {
  }
  return result;
}

// An entry with no result applies only the injected delay; an injected code has nowhere to go, and
// tLastError is left as it was.
void RunVoid(const char* name, const std::string& args, const std::function<void()>& body) {
  try {
    const Injection injection = FindInjection(name);
    if (injection.delayMs) plat::SleepMs(injection.delayMs);
    body();
    Trace(name, args, "", true);
  } catch (...) {
  }
}

int32_t RunBool(const char* name, const std::string& args, const std::function<int32_t(bool&)>& body) {
  bool yes = false;
  std::string note;
  const int32_t code = RunInjected(name, note, [&] { return body(yes); });
  // A failing body's answer is dropped, so the entry answers 0 and the code is left in LastError.
  if (code != 0) yes = false;
  tLastError = code;
  try {
    Trace(name, args, std::string(yes ? "1" : "0") + (code ? ", code " + std::to_string(code) : "") + note,
          code == 0 && note.empty());
  } catch (...) {
  }
  return yes ? 1 : 0;
}

// Registering a pointer that is already known replaces its kind and gives it a new id; removing it
// from gReleased stops a later free from being mistaken for a second release.
uint64_t Register(void* object, ObjectKind kind) {
  std::lock_guard<std::mutex> hold(gObjectLock);
  const uint64_t id = gNextId++;
  gObjects[object] = {kind, id};
  gReleased.erase(object);
  return id;
}

bool IsObject(const void* object, ObjectKind kind) {
  std::lock_guard<std::mutex> hold(gObjectLock);
  const auto it = gObjects.find(object);
  return it != gObjects.end() && it->second.kind == kind;
}

// Only forgets the pointer; freeing it is left to the caller. On a match the id moves to gReleased
// so a repeat can be named.
bool Unregister(const char* name, void* object, ObjectKind kind) {
  std::string problem;
  {
    std::lock_guard<std::mutex> hold(gObjectLock);
    const auto it = gObjects.find(object);
    if (it != gObjects.end() && it->second.kind == kind) {
      gReleased[object] = it->second.id;
      gObjects.erase(it);
      return true;
    }
    // A null pointer fails silently, with no trace note.
    if (!object) return false;
    if (it != gObjects.end()) {
      problem = std::string("not a ") + KindName(kind) + ": #" + std::to_string(it->second.id);
    } else if (const auto gone = gReleased.find(object); gone != gReleased.end()) {
      problem = "second release of #" + std::to_string(gone->second);
    } else {
      problem = "unknown object";
    }
  }
  TraceNote(std::string(name) + " " + problem);
  return false;
}

// An empty input gives a one-byte buffer holding only the terminating zero.
char* NewBuffer(std::string_view bytes) {
  char* buffer = new char[bytes.size() + 1];
  if (!bytes.empty()) std::memcpy(buffer, bytes.data(), bytes.size());
  buffer[bytes.size()] = '\0';
  Register(buffer, ObjectKind::Buffer);
  return buffer;
}

// Frees the memory only; the caller removes the registration through Unregister.
void DeleteBuffer(char* buffer) { delete[] buffer; }

std::u16string Wide(const char* path) { return path ? plat::AnsiToUtf16(path) : std::u16string(); }

bool ReadWholeFile(const std::u16string& path, std::string& bytes) {
  // The output is cleared first, so on failure it never holds stale bytes from an earlier read.
  bytes.clear();
  std::FILE* f = plat::OpenFile(path, "rb");
  if (!f) return false;
  char chunk[8192];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.append(chunk, n);
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

bool WriteWholeFile(const std::u16string& path, std::string_view bytes, bool secret) {
  // The bytes go to "<path>.tmp" first and reach the real name only by a rename, so on failure the
  // earlier file at the path is left in place and the temporary one is removed.
  const std::u16string temp = path + u".tmp";
  // Secret content is created through the owner-only variant from the first byte.
  std::FILE* f = secret ? plat::OpenOwnerOnlyFile(temp) : plat::OpenFile(temp, "wb");
  if (!f) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed || !plat::RenameFile(temp, path)) {
    plat::RemoveFile(temp);
    return false;
  }
  return true;
}

bool ReadLine(const std::u16string& file, std::string& line) {
  if (!ReadWholeFile(file, line)) return false;
  // Keeps only the first line, without its CR or LF; an empty file gives an empty line and still
  // returns true.
  line = line.substr(0, line.find_first_of("\r\n"));
  return true;
}

namespace {

// Calls fn(folder, tokenPath) for every token folder under MPRO_STANDIN_TOKENS until it answers true.
bool ForEachToken(const std::function<bool(const std::u16string&, const std::string&)>& fn) {
  std::u16string root;
  if (!plat::GetEnv(u"MPRO_STANDIN_TOKENS", root) || root.empty()) return false;
  root = plat::IncludeTrailingDelimiter(root);
  std::vector<plat::DirEntry> entries;
  if (!plat::ListDirectory(root, entries)) return false;
  for (const plat::DirEntry& entry : entries) {
    // Plain files at the root are ignored, as are folders without a readable "path" file.
    if (!entry.isDirectory) continue;
    std::u16string folder = root + entry.name + plat::kPathDelimiter;
    std::string tokenPath;
    if (ReadLine(folder + u"path", tokenPath) && fn(folder, tokenPath)) return true;
  }
  return false;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  // An empty prefix never matches, so a token whose "path" file is empty can never be found.
  if (prefix.empty() || text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(text[i])) !=
        std::toupper(static_cast<unsigned char>(prefix[i])))
      return false;
  }
  return true;
}

}  // namespace

bool FindTokenFor(const std::string& path, TokenPath& token) {
  static const char* const kKinds[] = {"ETOKEN", "RUTOKEN", "IKEY", "PKCS11"};
  std::string kind;
  for (const char* k : kKinds) {
    // The four kinds do not prefix one another, so at most one of them matches.
    if (StartsWithNoCase(path, k)) kind = k;
  }
  if (kind.empty()) return false;
  std::size_t best = 0;
  // The callback always answers false so that every folder is seen; the longest matching token
  // path wins. For example, "ETOKEN0\key" against folders with paths "ETOKEN" and "ETOKEN0" picks
  // "ETOKEN0", with rest "\key".
  ForEachToken([&](const std::u16string& folder, const std::string& tokenPath) {
    if (StartsWithNoCase(path, tokenPath) && tokenPath.size() > best) {
      best = tokenPath.size();
      token.folder = folder;
      token.tokenPath = tokenPath;
      token.rest = path.substr(tokenPath.size());
    }
    return false;
  });
  // The kind is set even when no folder matches and the result is false.
  token.kind = kind;
  return best > 0;
}

bool AnyTokenOfKind(const std::string& kind) {
  // Stops at the first folder whose token path starts with the kind.
  return ForEachToken(
      [&](const std::u16string&, const std::string& tokenPath) { return StartsWithNoCase(tokenPath, kind); });
}

std::u16string ResolvePath(const std::string& path) {
  TokenPath token;
  // A path that is not on a known token is used as a plain file name.
  if (!FindTokenFor(path, token)) return Wide(path.c_str());
  // Names on a token ignore case, as its paths do.
  std::string rest = token.rest;
  for (char& c : rest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // For example, rest "keys\a" resolves to "<folder>store<delimiter>KEYS\A".
  return token.folder + u"store" + plat::kPathDelimiter + Wide(rest.c_str());
}

void SetPasswordCallback(PasswordKind kind, mpro::TPasswordCallback callback) {
  std::lock_guard<std::mutex> hold(gCallbackLock);
  gPasswordCallbacks[static_cast<int>(kind)] = callback;
}

void SetErrorCallback(mpro::TPrivateKeyErrorCallback callback) {
  std::lock_guard<std::mutex> hold(gCallbackLock);
  gErrorCallback = callback;
}

bool AskPassword(PasswordKind kind, const char* keyName, const std::string& keyFile, std::string& password) {
  mpro::TPasswordCallback callback;
  {
    std::lock_guard<std::mutex> hold(gCallbackLock);
    // The callback is copied under the lock and called outside it, so a callback that sets
    // callbacks itself cannot deadlock.
    callback = gPasswordCallbacks[static_cast<int>(kind)];
  }
  password.clear();
  if (!callback) return false;
  // The key file name is copied to this thread's storage, cut to fit, so the callback can read it
  // through KeyFileNameForPassword while it runs.
  const std::size_t n = std::min(keyFile.size(), sizeof tKeyFileForPassword - 1);
  std::memcpy(tKeyFileForPassword, keyFile.data(), n);
  tKeyFileForPassword[n] = '\0';
  char buffer[256] = {};
  // The callback is offered 255 bytes, leaving the last byte of the buffer for a zero that is
  // forced afterwards.
  const int32_t answer =
      callback(buffer, static_cast<int32_t>(sizeof buffer - 1), static_cast<int32_t>(kind), keyName);
  buffer[sizeof buffer - 1] = '\0';
  // A positive answer is taken as the length, capped by the text actually written; for example, an
  // answer of 10 with "abcd" in the buffer keeps 4 characters.
  if (answer > 0)
    password.assign(buffer, std::min<std::size_t>(static_cast<std::size_t>(answer), std::strlen(buffer)));
  // Writes through a volatile pointer so the password copy on the stack is really cleared.
  volatile char* wipe = buffer;
  for (std::size_t i = 0; i < sizeof buffer; ++i) wipe[i] = 0;
  return answer > 0;
}

void ReportKeyError(int32_t code, const std::string& keyFile) {
  mpro::TPrivateKeyErrorCallback callback;
  {
    std::lock_guard<std::mutex> hold(gCallbackLock);
    callback = gErrorCallback;
  }
  // Without a registered callback the error is dropped.
  if (callback) callback(code, keyFile.c_str());
}

const char* KeyFileNameForPassword() { return tKeyFileForPassword; }

// Overwrites the characters before clearing, since clear alone leaves the bytes in place.
void Wipe(std::string& secret) {
  volatile char* p = secret.data();
  for (std::size_t i = 0; i < secret.size(); ++i) p[i] = 0;
  secret.clear();
}

}  // namespace mps
