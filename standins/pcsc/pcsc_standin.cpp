// The scripted smart-card service: readers, cards, attributes and card answers from a scenario file.
#include "pcsc_standin.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

#include "platform.h"

namespace pcscstandin {
namespace {

// One scripted reader: the status codes Connect and Transmit return, the protocol bits it offers,
// its attribute values, and canned card answers keyed by exact command bytes.
struct Reader {
  std::string name;
  uint32_t connect = kSuccess;
  uint32_t protocol = kProtocolT1;
  uint32_t transmit = kSuccess;
  std::map<uint32_t, std::string> attributes;
  std::map<std::string, std::string> answers;  // command bytes -> response bytes
};

// `establish` and `list` are the service-wide status codes, set by keys that appear before the
// first [reader] line.
struct Scenario {
  uint32_t establish = kSuccess;
  uint32_t list = kSuccess;
  std::vector<Reader> readers;
};

using ScenarioPtr = std::shared_ptr<const Scenario>;

// A card keeps the scenario of its context alive: a test may change the file between contexts.
struct Card {
  // Shared with its context, so the Reader pointer stays valid after ReleaseContext, or after a
  // newer context reads a changed file.
  ScenarioPtr scenario;
  const Reader* reader = nullptr;
  uint32_t protocol = 0;
};

std::mutex gLock;
// Contexts and cards draw from one counter starting at 0x1000, so no handle is zero and a card
// handle never equals a context handle.
uintptr_t gNextHandle = 0x1000;
std::map<uintptr_t, ScenarioPtr> gContexts;  // each context sees the scenario read when it was made
std::map<uintptr_t, Card> gCards;

// Opens, appends and closes the file on each call. Without PCSC_STANDIN_LOG nothing is written.
void Log(const std::string& line) {
  std::u16string file;
  if (!plat::GetEnv(u"PCSC_STANDIN_LOG", file) || file.empty()) return;
  if (std::FILE* f = plat::OpenFile(file, "ab")) {
    std::fwrite(line.data(), 1, line.size(), f);
    std::fputc('\n', f);
    std::fclose(f);
  }
}

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  for (unsigned char b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

// Skips anything that is not a hex digit, so "00 A4 04" and "00A404" give the same three bytes. A
// trailing odd digit is dropped.
std::string Unhex(const std::string& text) {
  std::string bytes;
  int high = -1;
  for (char c : text) {
    int v;
    if (c >= '0' && c <= '9')
      v = c - '0';
    else if (c >= 'A' && c <= 'F')
      v = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f')
      v = c - 'a' + 10;
    else
      continue;  // blanks between bytes
    if (high < 0) {
      high = v;
    } else {
      bytes += static_cast<char>(high * 16 + v);
      high = -1;
    }
  }
  return bytes;
}

// Uses base 0, so "0x8010000C" and decimal both work; text that is not a number gives 0.
uint32_t Number(const std::string& text) {
  return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 0));
}

const std::map<std::string, uint32_t>& AttributeKeys() {
  static const std::map<std::string, uint32_t> keys = {
      {"vendor", 0x00010100}, {"ifd_type", 0x00010101}, {"friendly", 0x7FFF0003}, {"system", 0x7FFF0004}};
  return keys;
}

// Reads the file named by PCSC_STANDIN_SCENARIO. '#' lines and blank lines are skipped, and each
// "[reader]" starts a new reader. key=value lines apply to the newest reader or, before any
// reader, to the service-wide codes. No file means the default scenario with no readers.
Scenario ReadScenario() {
  Scenario scenario;
  std::u16string file;
  if (!plat::GetEnv(u"PCSC_STANDIN_SCENARIO", file) || file.empty()) return scenario;
  std::FILE* f = plat::OpenFile(file, "rb");
  if (!f) return scenario;
  std::string text;
  char chunk[1024];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
  std::fclose(f);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (line == "[reader]") {
      scenario.readers.emplace_back();
      continue;
    }
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (scenario.readers.empty()) {
      if (key == "establish") scenario.establish = Number(value);
      if (key == "list") scenario.list = Number(value);
      continue;
    }
    Reader& reader = scenario.readers.back();
    if (key == "name")
      reader.name = value;
    else if (key == "connect")
      reader.connect = Number(value);
    else if (key == "protocol")
      reader.protocol = Number(value);
    else if (key == "transmit")
      reader.transmit = Number(value);
    else if (key == "apdu") {
      // An apdu line is "command->response", e.g. "00 A4->90 00". Lines without "->" are ignored,
      // and a repeated command keeps the last answer.
      const std::size_t blank = value.find("->");
      if (blank != std::string::npos)
        reader.answers[Unhex(value.substr(0, blank))] = Unhex(value.substr(blank + 2));
    } else if (auto it = AttributeKeys().find(key); it != AttributeKeys().end()) {
      // Attribute values carry a terminating NUL as part of their bytes, so GetAttrib hands out C
      // strings.
      reader.attributes[it->second] = value + '\0';
    }
  }
  return scenario;
}

}  // namespace

uint32_t EstablishContext(uint32_t scope, uintptr_t* context) {
  std::lock_guard<std::mutex> hold(gLock);
  if (!context) return kInvalidParameter;
  // The file is read once per context, so later edits affect only contexts made afterwards.
  auto scenario = std::make_shared<const Scenario>(ReadScenario());
  const uint32_t code = scenario->establish;
  Log("SCardEstablishContext " + std::to_string(scope) + " -> " + std::to_string(code));
  // A scripted failure returns without taking a handle.
  if (code != kSuccess) return code;
  *context = gNextHandle++;
  gContexts[*context] = std::move(scenario);
  return kSuccess;
}

uint32_t ReleaseContext(uintptr_t context) {
  std::lock_guard<std::mutex> hold(gLock);
  Log("SCardReleaseContext");
  return gContexts.erase(context) ? kSuccess : kInvalidHandle;
}

uint32_t IsValidContext(uintptr_t context) {
  std::lock_guard<std::mutex> hold(gLock);
  return gContexts.count(context) ? kSuccess : kInvalidHandle;
}

uint32_t ListReaders(uintptr_t context, std::string& readers) {
  std::lock_guard<std::mutex> hold(gLock);
  readers.clear();
  auto it = gContexts.find(context);
  if (it == gContexts.end()) return kInvalidHandle;
  const Scenario& scenario = *it->second;
  if (scenario.list != kSuccess) return scenario.list;
  if (scenario.readers.empty()) return kNoReadersAvailable;
  // Builds a multi-string: each name is NUL-terminated, plus one closing NUL. Readers "A" and "B"
  // give "A\0B\0\0".
  for (const Reader& reader : scenario.readers) readers += reader.name + '\0';
  readers += '\0';
  return kSuccess;
}

uint32_t Connect(uintptr_t context, const char* name, uint32_t shareMode, uint32_t protocols, uintptr_t* card,
                 uint32_t* activeProtocol) {
  std::lock_guard<std::mutex> hold(gLock);
  auto it = gContexts.find(context);
  if (it == gContexts.end()) return kInvalidHandle;
  if (!name || !card || !activeProtocol) return kInvalidParameter;
  const Reader* found = nullptr;
  for (const Reader& reader : it->second->readers)
    if (reader.name == name) found = &reader;
  uint32_t code = found ? found->connect : kUnknownReader;
  // A scripted connect failure comes first. Otherwise the reader's protocol must share a bit with
  // the requested mask.
  if (code == kSuccess && !(found->protocol & protocols)) code = kProtocolMismatch;
  Log("SCardConnect " + std::string(name) + " share " + std::to_string(shareMode) + " protocols " +
      std::to_string(protocols) + " -> " + std::to_string(code));
  if (code != kSuccess) return code;
  *card = gNextHandle++;
  *activeProtocol = found->protocol;
  gCards[*card] = Card{it->second, found, found->protocol};
  return kSuccess;
}

uint32_t Disconnect(uintptr_t card, uint32_t disposition) {
  std::lock_guard<std::mutex> hold(gLock);
  Log("SCardDisconnect " + std::to_string(disposition));
  return gCards.erase(card) ? kSuccess : kInvalidHandle;
}

uint32_t Transmit(uintptr_t card, uint32_t protocol, const uint8_t* command, uint32_t commandLength,
                  std::string& response) {
  std::lock_guard<std::mutex> hold(gLock);
  response.clear();
  auto it = gCards.find(card);
  if (it == gCards.end()) return kInvalidHandle;
  if (!command || commandLength == 0) return kInvalidParameter;
  const std::string bytes(reinterpret_cast<const char*>(command), commandLength);
  uint32_t code = it->second.reader->transmit;
  // The protocol passed with each command must equal the connected one exactly, not just overlap
  // it.
  if (code == kSuccess && protocol != it->second.protocol) code = kProtocolMismatch;
  if (code == kSuccess) {
    auto answer = it->second.reader->answers.find(bytes);
    // A command with no scripted answer gets a fixed two-byte reply, still with a success code.
    response = answer != it->second.reader->answers.end() ? answer->second : std::string("\x6D\x00", 2);
  }
  Log("SCardTransmit " + Hex(bytes) + " -> " + std::to_string(code) + " " + Hex(response));
  return code;
}

uint32_t GetAttrib(uintptr_t card, uint32_t attribute, std::string& value) {
  std::lock_guard<std::mutex> hold(gLock);
  value.clear();
  auto it = gCards.find(card);
  if (it == gCards.end()) return kInvalidHandle;
  auto found = it->second.reader->attributes.find(attribute);
  // An attribute the reader does not list gives kUnsupportedFeature and an empty value.
  if (found == it->second.reader->attributes.end()) return kUnsupportedFeature;
  value = found->second;
  return kSuccess;
}

// Zero is raised to one byte, so an empty result still gets a real allocation.
void* AllocateMemory(std::size_t size) { return std::malloc(size ? size : 1); }

uint32_t FreeMemory(uintptr_t context, const void* memory) {
  std::lock_guard<std::mutex> hold(gLock);
  // Memory is freed only against a live context. With an unknown context it is left alone and
  // kInvalidHandle is returned.
  if (!gContexts.count(context)) return kInvalidHandle;
  std::free(const_cast<void*>(memory));
  return kSuccess;
}

}  // namespace pcscstandin
