// The radio-switch device's hardware ID, interface class and control code. Shared by
// every side that finds or speaks to the device: the service, the uninstaller, and what
// stands in for the device (the Wine rig's driver and tools, winsim's tests, the
// conformance checks, the fuzz target). The includer provides GUID and CTL_CODE
// (windows.h with winioctl.h, or the DDK's wdm.h); C and C++ both read it.
#pragma once

// The hardware ID that the firmware gives the switch device. The uninstaller removes the
// driver packages of every present device that carries it. As 8-bit text (for an INF)
// and as a wide string.
#define RADIO_SWITCH_HARDWARE_ID_TEXT "ACPI\\ULVOABC6"
#define RADIO_SWITCH_HARDWARE_ID L"" RADIO_SWITCH_HARDWARE_ID_TEXT

// {248801F3-19F5-472C-A8AE-36085DB2C0A5}
static const GUID GUID_DEVINTERFACE_RADIO_SWITCH = {
    0x248801f3, 0x19f5, 0x472c, {0xa8, 0xae, 0x36, 0x08, 0x5d, 0xb2, 0xc0, 0xa5}};

// Returns the current WLAN switch status as one 32-bit value; takes no input.
// Device type 0x0B, function 1, METHOD_BUFFERED, FILE_READ_ACCESS = 0xB4004.
#define IOCTL_RADIO_SWITCH_QUERY_STATUS CTL_CODE(0x0B, 1, METHOD_BUFFERED, FILE_READ_ACCESS)
