// Native Wifi (wlanapi) as far as the product uses it: client handles, the interface
// list, and the radio state of an interface. Record layouts follow the published ones;
// a record that holds WCHAR text is larger here, since WCHAR is 32 bits on the host.
#pragma once

#include <windows.h>

enum WLAN_INTERFACE_STATE {
  wlan_interface_state_not_ready = 0,
  wlan_interface_state_connected = 1,
  wlan_interface_state_ad_hoc_network_formed = 2,
  wlan_interface_state_disconnecting = 3,
  wlan_interface_state_disconnected = 4,
  wlan_interface_state_associating = 5,
  wlan_interface_state_discovering = 6,
  wlan_interface_state_authenticating = 7
};

#define WLAN_MAX_NAME_LENGTH 256
#define WLAN_MAX_PHY_INDEX 64

// On this host the record takes 16 + 256 * 4 + 4 = 1044 bytes, so sizes must come from sizeof and
// not from a figure measured on Windows.
struct WLAN_INTERFACE_INFO {
  GUID InterfaceGuid;
  WCHAR strInterfaceDescription[WLAN_MAX_NAME_LENGTH];
  WLAN_INTERFACE_STATE isState;
};
typedef WLAN_INTERFACE_INFO* PWLAN_INTERFACE_INFO;

// Variable-length record: InterfaceInfo is declared with one element but extends to
// dwNumberOfItems, which may be 0, and then not even element 0 is valid. Room for n entries is the
// offset of InterfaceInfo plus n records, here 8 + 3 * 1044 = 3140 bytes for three.
struct WLAN_INTERFACE_INFO_LIST {
  DWORD dwNumberOfItems;
  DWORD dwIndex;
  WLAN_INTERFACE_INFO InterfaceInfo[1];
};
typedef WLAN_INTERFACE_INFO_LIST* PWLAN_INTERFACE_INFO_LIST;

enum DOT11_RADIO_STATE { dot11_radio_state_unknown = 0, dot11_radio_state_on = 1, dot11_radio_state_off = 2 };

struct WLAN_PHY_RADIO_STATE {
  DWORD dwPhyIndex;
  DOT11_RADIO_STATE dot11SoftwareRadioState;
  DOT11_RADIO_STATE dot11HardwareRadioState;
};
typedef WLAN_PHY_RADIO_STATE* PWLAN_PHY_RADIO_STATE;

// The array has a fixed size, unlike the interface list; only the first dwNumberOfPhys entries
// carry a state.
struct WLAN_RADIO_STATE {
  DWORD dwNumberOfPhys;
  WLAN_PHY_RADIO_STATE PhyRadioState[WLAN_MAX_PHY_INDEX];
};
typedef WLAN_RADIO_STATE* PWLAN_RADIO_STATE;

// These records hold no WCHAR, so their sizes do not depend on the host: three 4-byte fields make
// 12, and 4 + 64 * 12 makes 772.
static_assert(sizeof(WLAN_PHY_RADIO_STATE) == 12, "WLAN_PHY_RADIO_STATE is 12 bytes");
static_assert(sizeof(WLAN_RADIO_STATE) == 772, "WLAN_RADIO_STATE is 772 bytes");

// The opcode decides what type the untyped data pointer refers to. For the radio state a query
// yields a WLAN_RADIO_STATE with all PHYs, while a set takes one WLAN_PHY_RADIO_STATE.
enum WLAN_INTF_OPCODE {
  wlan_intf_opcode_autoconf_start = 0x000000000,
  wlan_intf_opcode_autoconf_enabled = 1,
  wlan_intf_opcode_background_scan_enabled = 2,
  wlan_intf_opcode_media_streaming_mode = 3,
  wlan_intf_opcode_radio_state = 4,
  wlan_intf_opcode_bss_type = 5,
  wlan_intf_opcode_interface_state = 6
};

enum WLAN_OPCODE_VALUE_TYPE {
  wlan_opcode_value_type_query_only = 0,
  wlan_opcode_value_type_set_by_group_policy = 1,
  wlan_opcode_value_type_set_by_user = 2,
  wlan_opcode_value_type_invalid = 3
};
typedef WLAN_OPCODE_VALUE_TYPE* PWLAN_OPCODE_VALUE_TYPE;

extern "C" {
// The functions here that return DWORD give the error code itself, with ERROR_SUCCESS being 0, so
// a nonzero result means failure, the reverse of a BOOL.
DWORD WINAPI WlanOpenHandle(DWORD dwClientVersion, PVOID pReserved, PDWORD pdwNegotiatedVersion,
                            PHANDLE phClientHandle);
DWORD WINAPI WlanCloseHandle(HANDLE hClientHandle, PVOID pReserved);
// On success the caller owns the list and returns it through WlanFreeMemory, as it does the data
// from WlanQueryInterface.
DWORD WINAPI WlanEnumInterfaces(HANDLE hClientHandle, PVOID pReserved, PWLAN_INTERFACE_INFO_LIST* ppInterfaceList);
DWORD WINAPI WlanQueryInterface(HANDLE hClientHandle, const GUID* pInterfaceGuid, WLAN_INTF_OPCODE OpCode,
                                PVOID pReserved, PDWORD pdwDataSize, PVOID* ppData,
                                PWLAN_OPCODE_VALUE_TYPE pWlanOpcodeValueType);
// The const in const PVOID applies to the pointer, not to the bytes behind it, so a pointer to
// const data needs a cast.
DWORD WINAPI WlanSetInterface(HANDLE hClientHandle, const GUID* pInterfaceGuid, WLAN_INTF_OPCODE OpCode,
                              DWORD dwDataSize, const PVOID pData, PVOID pReserved);
void WINAPI WlanFreeMemory(PVOID pMemory);
}
