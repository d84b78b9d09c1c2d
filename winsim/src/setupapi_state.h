// The state shared by the SetupAPI sources: the device tree, the interfaces and the
// open device information sets. One lock guards it all; handles are small numbers, so a
// destroyed or made-up set is recognised instead of being dereferenced.
#pragma once

#include <setupapi.h>

#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "internal.h"
#include "winsim/control_setupapi.h"

namespace winsim::detail::setupapi {

struct InterfaceEntry {
  GUID interfaceClass;
  std::wstring devicePath;
  bool present;
};

// One member of a device set: a device with the install parameters and the driver
// list that belong to this set's element.
struct Element {
  size_t device;  // index into SetupState::devices
  DWORD flags;
  DWORD flagsEx;
  bool driverListBuilt = false;
  std::vector<size_t> driverList;  // indices into the device's drivers
};

struct DeviceSet {
  GUID classGuid{};  // the class the set was built for; all zero for all classes
  std::vector<Element> elements;
  std::vector<size_t> interfaces;  // indices into SetupState::interfaces
};

struct SetupState {
  std::mutex lock;
  std::vector<winsim::setupapi::Device> devices;
  std::vector<InterfaceEntry> interfaces;
  std::map<uintptr_t, DeviceSet> sets;
  std::set<uintptr_t> destroyed;
  uintptr_t next = 0xD000;
  std::vector<winsim::setupapi::InstallParamsWrite> installParamsWrites;
  std::vector<winsim::setupapi::ClassDevsCall> classDevsCalls;
};

SetupState& Setup();

// Sets the last error and returns FALSE, the failure shape of every BOOL call here.
BOOL FailWith(DWORD error);
inline BOOL Succeed() {
  SetLastError(NO_ERROR);
  return TRUE;
}

// Under the lock. The open set behind the handle, or null with the last error set to
// ERROR_INVALID_HANDLE (and a fault recorded: no product passes anything else).
DeviceSet* FindSet(SetupState& state, HDEVINFO set, const char* api);
// Under the lock. The element that a record filled by SetupDiEnumDeviceInfo names, or
// null with the last error set (ERROR_INVALID_USER_BUFFER for a wrong cbSize,
// ERROR_INVALID_PARAMETER for a record of no element of this set).
Element* FindElement(DeviceSet& set, const SP_DEVINFO_DATA* data);
// Under the lock. Both of the above in one.
Element* FindSetElement(SetupState& state, HDEVINFO set, const SP_DEVINFO_DATA* data, const char* api);

}  // namespace winsim::detail::setupapi
