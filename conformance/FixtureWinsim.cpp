// The checks' world on the host: winsim filled through its test control the way the
// rig fills a Wine prefix.
#include "Fixture.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "winsim/control.h"
#include "winsim/control_device.h"
#include "winsim/control_module.h"
#include "winsim/control_registry.h"
#include "winsim/control_service_database.h"
#include "winsim/control_setupapi.h"
#include "winsim/control_shell.h"

#include "Check.h"
#include "Checks.h"

namespace conformance {

// RunAll prints "winsim" instead of "Wine" in its first line because of this answer.
bool RunningOnWine() { return false; }

}  // namespace conformance

namespace conformance::fixture {
namespace {

const GUID kSwitchInterfaceClass = {0x248801f3, 0x19f5, 0x472c, {0xa8, 0xae, 0x36, 0x08, 0x5d, 0xb2, 0xc0, 0xa5}};
const GUID kSystemDeviceClass = {0x4d36e97d, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

// The part before the last # is the instance id ROOT\RADIOSWITCH\0000 with # for each backslash,
// and the part in braces is kSwitchInterfaceClass as text. A change to the id or the GUID has to
// be made in these paths too.
const wchar_t kPresentInterface[] = L"\\\\?\\root#radioswitch#0000#{248801f3-19f5-472c-a8ae-36085db2c0a5}";
const wchar_t kAbsentInterface[] = L"\\\\?\\root#radioswitch#0001#{248801f3-19f5-472c-a8ae-36085db2c0a5}";
const wchar_t kInfPath[] = L"C:\\windows\\inf\\radioswitchrig.inf";

// Stays empty until mkdtemp has succeeded. Prepare takes emptiness as failure, and Finish takes it
// as nothing to remove.
std::filesystem::path g_scratch;

void MakeScratchFolder() {
  // An array and not a pointer to a literal, because mkdtemp writes the final name over the X
  // characters.
  char pattern[] = "/tmp/tolmaric-conformance-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return;
  g_scratch = pattern;
  std::ofstream(g_scratch / "plain.log") << "plain\n";
  std::ofstream(g_scratch / "target.log") << "target\n";
  // Both names now lead to one file, so target.log has to be written before this call.
  std::filesystem::create_hard_link(g_scratch / "target.log", g_scratch / "linked.log");
  std::filesystem::create_directory(g_scratch / "folder");
  std::filesystem::create_directory_symlink(g_scratch / "folder", g_scratch / "link");
}

void AddSwitchDevice(const wchar_t* instanceId) {
  winsim::setupapi::Device device(instanceId, kSystemDeviceClass);
  device.hardwareIds = winsim::setupapi::MultiSz({kSwitchHardwareId});
  // The driver lists the same hardware id as the device, which is what ties the two together.
  device.drivers.emplace_back(kInfPath, L"Radio switch (rig)", std::vector<std::wstring>{kSwitchHardwareId});
  winsim::setupapi::AddDevice(device);
}

}  // namespace

// Reset comes first because it would wipe whatever was added before it. The result is false when
// the scratch folder could not be made, and RunAll then stops before the first check.
bool Prepare() {
  winsim::Reset();
  // The programs print nothing here; the checks' own output goes to stdout directly.
  winsim::SetConsoleRecording(false);
  AddSwitchDevice(L"ROOT\\RADIOSWITCH\\0000");
  AddSwitchDevice(L"ROOT\\RADIOSWITCH\\0001");
  winsim::setupapi::AddInterface(kSwitchInterfaceClass, kPresentInterface, true);
  winsim::setupapi::AddInterface(kSwitchInterfaceClass, kAbsentInterface, false);
  // Only the present interface gets a device behind its path; the absent one is merely registered.
  winsim::device::Install(kPresentInterface);

  winsim::scm::ServiceConfig driver;
  driver.name = kRunningService;
  driver.displayName = kRunningService;
  driver.serviceType = SERVICE_KERNEL_DRIVER;
  driver.startType = SERVICE_DEMAND_START;
  driver.binaryPath = L"C:\\windows\\system32\\drivers\\radioswitchrig.sys";
  // Added in the running state, so StatusOfARunningService can query it without having to start
  // it.
  winsim::scm::AddService(driver, SERVICE_RUNNING);

  // A volume with short names, as the system drive of a Wine prefix is.
  std::wstring program = winsim::module::DefaultProgramPath();
  // ShortPathOfTheProgram needs this entry: it expects a short path that has no blank and fewer
  // characters than the long one.
  winsim::shell::SetShortPath(program, L"C:\\PROGRA~1\\Program\\Program.exe");
  winsim::registry::CreateKey(HKEY_CURRENT_USER, L"Software");
  MakeScratchFolder();
  return !g_scratch.empty();
}

std::string ScratchPath(const std::string& name) { return (g_scratch / name).string(); }

std::wstring ScratchFolderW() {
  // The folder that holds the scratch folder is a drive of its own, so that Windows paths
  // with "\\" name what is in it, and the scratch folder is no drive root (it lists "."
  // and "..") as under Wine.
  static const bool mapped = (winsim::shell::MapDriveRoot(g_scratch.parent_path().string() + "/", L'S'), true);
  (void)mapped;
  std::string name = g_scratch.filename().string();
  return L"S:\\" + std::wstring(name.begin(), name.end());
}

void Finish() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing. remove_all deletes the symlink
  // itself and does not follow it into folder.
  if (!g_scratch.empty()) std::filesystem::remove_all(g_scratch, ignored);
}

void DeliverValue(DWORD value) { winsim::device::QueueValue(value); }
void FailNextRead() { winsim::device::QueueError(ERROR_NOT_READY); }
void AnswerStatus(DWORD value) { winsim::device::AnswerStatus(value); }
void FailStatus() { winsim::device::FailStatus(kStatusFailure); }
bool WaitReadPending(DWORD timeoutMs) { return winsim::device::WaitForPendingRead(timeoutMs); }

void CreateKey(const std::wstring& path) { winsim::registry::CreateKey(HKEY_CURRENT_USER, path); }

void SetValue(const std::wstring& path, const std::wstring& name, DWORD type, const void* data, DWORD size) {
  std::vector<BYTE> bytes(size);
  // With size 0 the caller may pass null for data, which memcpy must not be given even for no
  // bytes.
  if (size != 0) std::memcpy(bytes.data(), data, size);
  winsim::registry::SetValue(HKEY_CURRENT_USER, path, name, type, bytes);
}

void RemoveKeyTree(const std::wstring& path) {
  // Deepest keys first: winsim, like Windows, deletes only keys without subkeys.
  for (const std::wstring& name : winsim::registry::Subkeys(HKEY_CURRENT_USER, path)) {
    RemoveKeyTree(path + L"\\" + name);
  }
  // Reached once the loop has dealt with the subkeys: for A\B\C the calls delete C, then B, then
  // A.
  RegDeleteKeyW(HKEY_CURRENT_USER, path.c_str());
}

}  // namespace conformance::fixture

int main() {
  // Kept across the Reset below and used as the exit code: 0 for no failures, 1 for failures, 2
  // when Prepare failed.
  int result = conformance::RunAll();
  // Ends what the checks left of winsim (its threads) before the process does.
  winsim::Reset();
  return result;
}
