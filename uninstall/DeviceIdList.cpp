// Reading a multi-string device property. The first read uses a buffer of 8192 bytes
// with no size query ahead of it; only a larger value costs a second call with the size
// the first one reported.
#include "DeviceIdList.h"

#include <cwchar>
#include <memory>

namespace {

const DWORD kFirstReadBytes = 8192;

// Room for `bytes` of property data and two more WCHARs, for the terminating nulls.
std::unique_ptr<WCHAR[]> AllocateFor(DWORD bytes) {
  return std::unique_ptr<WCHAR[]>(new WCHAR[bytes / sizeof(WCHAR) + 2]);
}

}  // namespace

LPWSTR* ReadDeviceIdList(HDEVINFO hDevInfo, PSP_DEVINFO_DATA pDevInfoData, DWORD dwProperty) {
  DWORD cbBuffer = kFirstReadBytes;
  std::unique_ptr<WCHAR[]> buffer = AllocateFor(cbBuffer);
  DWORD dwType = REG_NONE;
  DWORD cbRequired = 0;
  while (!SetupDiGetDeviceRegistryPropertyW(hDevInfo, pDevInfoData, dwProperty, &dwType,
                                            reinterpret_cast<PBYTE>(buffer.get()), cbBuffer, &cbRequired)) {
    // A size no larger than the buffer just offered would only repeat the same call.
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || dwType != REG_MULTI_SZ || cbRequired <= cbBuffer) {
      return nullptr;
    }
    buffer.reset();
    cbBuffer = cbRequired;
    buffer = AllocateFor(cbBuffer);
  }

  // Terminate right after the whole characters received. A partial last character (an
  // odd-sized value) is cut, so no byte beyond the value is ever read.
  DWORD cbReceived = cbRequired < cbBuffer ? cbRequired : cbBuffer;
  size_t cchReceived = cbReceived / sizeof(WCHAR);
  buffer[cchReceived] = L'\0';
  buffer[cchReceived + 1] = L'\0';

  // The two nulls above end every walk: wcslen never runs past the buffer.
  size_t count = 0;
  for (LPWSTR psz = buffer.get(); *psz != L'\0'; psz += std::wcslen(psz) + 1) ++count;

  std::unique_ptr<LPWSTR[]> slots(new LPWSTR[count + 2]);
  size_t index = 1;
  for (LPWSTR psz = buffer.get(); *psz != L'\0'; psz += std::wcslen(psz) + 1) slots[index++] = psz;
  slots[count + 1] = nullptr;
  slots[0] = buffer.release();
  return slots.release() + 1;
}

void FreeDeviceIdList(LPWSTR* ppszIdList) {
  if (ppszIdList == nullptr) return;
  LPWSTR* slots = ppszIdList - 1;
  delete[] slots[0];
  delete[] slots;
}
