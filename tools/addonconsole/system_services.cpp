/*
 * Provides default services that find nothing: no keys, no processes, no library, no access and
 * empty names. Its prompts stay silent and are answered No, and KillProcess reports the process
 * gone. Services() returns the installed object when there is one, else this default. SetServices
 * only stores the pointer, so the installed object must outlive its use.
 */
#include "system_services.h"

namespace addon {
namespace {
TSystemServices gDefault;
TSystemServices* gInstalled = nullptr;
}  // namespace

std::unique_ptr<TRegKey> TSystemServices::OpenKey(TRegRoot, const std::u16string&, bool) { return nullptr; }
std::unique_ptr<TRegKey> TSystemServices::CreateKey(TRegRoot, const std::u16string&) { return nullptr; }
bool TSystemServices::KeyExists(TRegRoot, const std::u16string&) { return false; }
std::vector<uint32_t> TSystemServices::EnumProcessIds() { return {}; }
bool TSystemServices::ReadProcess(uint32_t, std::u16string&, std::vector<TModuleEntry>&) { return false; }
std::u16string TSystemServices::ProcessFolder(uint32_t) { return {}; }
TKillResult TSystemServices::KillProcess(uint32_t, const std::u16string&) { return TKillResult::Gone; }
bool TSystemServices::RunProgram(const std::u16string&) { return false; }
// Mapping and entry lookup fail with a fixed nonzero error code, as a real failure would.
void* TSystemServices::MapLibrary(const std::u16string&, uint32_t& error) {
  error = 2;
  return nullptr;
}
bool TSystemServices::FindEntryPoint(void*, const char*, uint32_t& error) {
  error = 127;
  return false;
}
void TSystemServices::ReleaseLibrary(void*) {}
bool TSystemServices::CheckAccess(const std::u16string&, uint32_t) { return false; }
std::u16string TSystemServices::HostsFileName() { return {}; }
void TSystemServices::ShowMessage(TMessageKind, const std::u16string&) {}
bool TSystemServices::AskYesNo(const std::u16string&) { return false; }
void TSystemServices::WriteErrorLine(const std::u16string&) {}

TSystemServices& Services() { return gInstalled ? *gInstalled : gDefault; }
void SetServices(TSystemServices* services) { gInstalled = services; }

}  // namespace addon
