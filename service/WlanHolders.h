// Owners of the Native Wifi client handle and of the memory blocks it hands out, each
// released through the bound functions it was obtained with.
#pragma once

#include "WlanLibrary.h"

class WlanClient {
 public:
  WlanClient() = default;
  ~WlanClient() {
    if (m_hClient != nullptr) m_pFunctions->pfnCloseHandle(m_hClient, nullptr);
  }
  WlanClient(const WlanClient&) = delete;
  WlanClient& operator=(const WlanClient&) = delete;

  // Opens a client, which is closed through the same functions.
  DWORD Open(const WlanFunctions& functions, DWORD dwClientVersion) {
    DWORD dwNegotiatedVersion = 0;
    HANDLE hClient = nullptr;
    DWORD dwResult = functions.pfnOpenHandle(dwClientVersion, nullptr, &dwNegotiatedVersion, &hClient);
    if (dwResult == ERROR_SUCCESS) {
      m_pFunctions = &functions;
      m_hClient = hClient;
    }
    return dwResult;
  }

  HANDLE get() const { return m_hClient; }

 private:
  const WlanFunctions* m_pFunctions = nullptr;
  HANDLE m_hClient = nullptr;
};

template <typename T>
class WlanMemory {
 public:
  explicit WlanMemory(const WlanFunctions& functions) : m_functions(functions) {}
  ~WlanMemory() { reset(); }
  WlanMemory(const WlanMemory&) = delete;
  WlanMemory& operator=(const WlanMemory&) = delete;

  T* get() const { return m_pMemory; }
  // For calls that return the block through an out parameter; drops what was held.
  T** put() {
    reset();
    return &m_pMemory;
  }
  void reset(T* pMemory = nullptr) {
    if (m_pMemory != nullptr) m_functions.pfnFreeMemory(m_pMemory);
    m_pMemory = pMemory;
  }

 private:
  const WlanFunctions& m_functions;
  T* m_pMemory = nullptr;
};
