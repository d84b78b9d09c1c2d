// The world the checks run in, made the same on both sides: on the host by winsim's
// test control, under Wine by the rig (its stand-in switch driver and the devices that
// rigctl made) and by the real registry. Each side implements this in a file of its
// own (FixtureWinsim.cpp, FixtureWine.cpp); the checks call nothing else of either.
//
// What both sides hold when the checks start:
// - two root devices ROOT\RADIOSWITCH\0000 and 0001, present, hardware ID
//   ACPI\ULVOABC6 and no compatible IDs, each with the driver of radioswitchrig.inf in
//   its compatible-driver list;
// - one interface of the switch class on each: the first present and opened by the
//   switch device, the second not present;
// - the switch device idle: no read pending, no result waiting, status answer 0;
// - a running service kRunningService (the rig's kernel driver);
// - a registry tree under HKEY_CURRENT_USER\kTestKey that the checks may fill;
// - a scratch folder (ScratchPath) that holds a plain file "plain.log", a file
//   "target.log" with a second name "linked.log" (a hard link), a folder "folder" and
//   a symbolic link "link" to it, and nothing else.
#pragma once

#include <windows.h>

#include <string>

namespace conformance::fixture {

inline constexpr const wchar_t kSwitchHardwareId[] = L"ACPI\\ULVOABC6";
inline constexpr const wchar_t kInfName[] = L"radioswitchrig.inf";
inline constexpr const wchar_t kRunningService[] = L"RadioSwitchRig";
inline constexpr const wchar_t kTestKey[] = L"Software\\TolmaricConformance";
// The status request fails with this after FailStatus (the driver's STATUS_IO_DEVICE_ERROR).
inline constexpr DWORD kStatusFailure = 1117;  // ERROR_IO_DEVICE

// Checks that the world is as described above; false (with a line printed) when not.
bool Prepare();

// The switch device's hardware side. Each may be called from any thread.
// Completes the oldest pending read with the value, or the next read.
void DeliverValue(DWORD value);
// Makes the pending read, or the next one, fail with ERROR_NOT_READY.
void FailNextRead();
// How the status request is answered from now on.
void AnswerStatus(DWORD value);
void FailStatus();
// Waits until a read is pending on the switch device; false after timeoutMs.
bool WaitReadPending(DWORD timeoutMs);

// The path of a name in the scratch folder, in the form the file calls take.
std::string ScratchPath(const std::string& name);
// The scratch folder as a Windows path, for the wide calls ("C:\\TolmaricConformance" under
// Wine; on winsim a drive mapped to the same folder). Names are joined with "\\".
std::wstring ScratchFolderW();
// Removes what Prepare made and the checks left.
void Finish();

// Registry keys and values below HKEY_CURRENT_USER, made with the calls the product
// never makes (it only reads and deletes).
void CreateKey(const std::wstring& path);
void SetValue(const std::wstring& path, const std::wstring& name, DWORD type, const void* data, DWORD size);
// Removes the key with everything below it; nothing when it is absent.
void RemoveKeyTree(const std::wstring& path);

}  // namespace conformance::fixture
