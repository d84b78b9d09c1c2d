// The one way this code holds a platform resource: a move-only owner that releases what
// it holds exactly once, when it goes or where reset() says so, and one line per kind
// below, with the kind's type, its release call and the value that means "none".
//
// A routine that holds several releases them in the reverse order of their declarations.
// Where a routine must release them in another order, it declares the holders in the
// order that gives it (an empty holder first, filled later), or resets one at the point
// where it must go.
#pragma once

#include <windows.h>
#include <setupapi.h>

// The "none" value of most kinds.
template <typename T>
T NullResource() {
  return nullptr;
}
// The "none" value of file handles and device information sets.
inline HANDLE InvalidHandleValue() { return INVALID_HANDLE_VALUE; }

// What a holder keeps beside the resource to release it: nothing for a kind released by
// a plain call, the set or the bound functions for one released through them.
template <typename Context>
class ReleaseContext {
 protected:
  ReleaseContext() = default;
  explicit ReleaseContext(Context context) : m_context(context) {}

  template <auto Release, typename T>
  void ReleaseValue(T value) const {
    Release(m_context, value);
  }

 private:
  Context m_context{};
};

template <>
class ReleaseContext<void> {
 protected:
  template <auto Release, typename T>
  static void ReleaseValue(T value) {
    Release(value);
  }
};

// Release is called as Release(value), or as Release(context, value) for a kind with a
// Context; the holder of such a kind is given the context with the value.
template <typename T, auto Release, T (*None)() = NullResource<T>, typename Context = void>
class UniqueResource : private ReleaseContext<Context> {
 public:
  UniqueResource() : m_value(None()) {}
  template <typename... ContextArgument>
  explicit UniqueResource(T value, ContextArgument... context) : ReleaseContext<Context>(context...), m_value(value) {}
  UniqueResource(const UniqueResource&) = delete;
  UniqueResource& operator=(const UniqueResource&) = delete;
  UniqueResource(UniqueResource&& other) noexcept : ReleaseContext<Context>(other), m_value(other.release()) {}
  UniqueResource& operator=(UniqueResource&& other) noexcept {
    if (this != &other) {
      reset(other.release());
      ReleaseContext<Context>::operator=(other);
    }
    return *this;
  }
  ~UniqueResource() { reset(); }

  T get() const { return m_value; }
  bool valid() const { return m_value != None(); }
  explicit operator bool() const { return valid(); }

  // For calls that return the resource through an out parameter; drops what was held.
  T* put() {
    reset();
    return &m_value;
  }

  T release() {
    T value = m_value;
    m_value = None();
    return value;
  }

  void reset(T value = None()) {
    if (valid()) this->template ReleaseValue<Release>(m_value);
    m_value = value;
  }

 private:
  T m_value;
};

// The compatible-driver list built on one device element of a set.
inline void DestroyCompatibleDriverList(HDEVINFO hDevInfo, PSP_DEVINFO_DATA pDevInfoData) {
  SetupDiDestroyDriverInfoList(hDevInfo, pDevInfoData, SPDIT_COMPATDRIVER);
}

// The Service Control Manager's database or one service.
using ServiceHandle = UniqueResource<SC_HANDLE, CloseServiceHandle>;
using RegistryKey = UniqueResource<HKEY, RegCloseKey>;
// CreateFile's handles: a file, a folder, a device.
using FileHandle = UniqueResource<HANDLE, CloseHandle, InvalidHandleValue>;
// Events, threads, processes, tokens, file mappings.
using KernelHandle = UniqueResource<HANDLE, CloseHandle>;
using EventSource = UniqueResource<HANDLE, DeregisterEventSource>;
using LibraryModule = UniqueResource<HMODULE, FreeLibrary>;
// A block that the system or the caller allocated with LocalAlloc.
template <typename T>
using LocalMemory = UniqueResource<T*, LocalFree>;
using DeviceInfoSet = UniqueResource<HDEVINFO, SetupDiDestroyDeviceInfoList, InvalidHandleValue>;
// Held by the element it was built on, and released through the set.
using CompatibleDriverList =
    UniqueResource<PSP_DEVINFO_DATA, DestroyCompatibleDriverList, NullResource<PSP_DEVINFO_DATA>, HDEVINFO>;

// A critical section, initialised by its holder and deleted with it. Threads wait on its
// address, so it stays where it was made: it neither moves nor copies.
class CriticalSection {
 public:
  CriticalSection() { InitializeCriticalSection(&m_cs); }
  ~CriticalSection() { DeleteCriticalSection(&m_cs); }
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  CRITICAL_SECTION& get() { return m_cs; }

 private:
  CRITICAL_SECTION m_cs;
};
