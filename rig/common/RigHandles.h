// Move-only holders for the handles that the rig's programs open, one per kind,
// each with its own "no handle" value and release call.
#pragma once

#include <windows.h>
#include <setupapi.h>

#include <utility>

namespace rig {

template <typename Handle, typename Traits>
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(Handle handle) : m_handle(handle) {}
    UniqueHandle(const UniqueHandle &) = delete;
    UniqueHandle &operator=(const UniqueHandle &) = delete;
    UniqueHandle(UniqueHandle &&other) noexcept : m_handle(std::exchange(other.m_handle, Traits::Invalid())) {}
    UniqueHandle &operator=(UniqueHandle &&other) noexcept
    {
        if (this != &other) {
            Reset();
            m_handle = std::exchange(other.m_handle, Traits::Invalid());
        }
        return *this;
    }
    ~UniqueHandle() { Reset(); }

    Handle Get() const { return m_handle; }
    bool Valid() const { return m_handle != Traits::Invalid(); }
    // For calls that return the handle through a pointer; releases any held one first.
    Handle *Receive()
    {
        Reset();
        return &m_handle;
    }
    void Reset()
    {
        if (Valid())
            Traits::Close(std::exchange(m_handle, Traits::Invalid()));
    }

private:
    Handle m_handle = Traits::Invalid();
};

struct FileHandleTraits {
    static HANDLE Invalid() { return INVALID_HANDLE_VALUE; }
    static void Close(HANDLE handle) { CloseHandle(handle); }
};
struct EventHandleTraits {
    static HANDLE Invalid() { return nullptr; }
    static void Close(HANDLE handle) { CloseHandle(handle); }
};
struct ServiceHandleTraits {
    static SC_HANDLE Invalid() { return nullptr; }
    static void Close(SC_HANDLE handle) { CloseServiceHandle(handle); }
};
struct RegKeyTraits {
    static HKEY Invalid() { return nullptr; }
    static void Close(HKEY key) { RegCloseKey(key); }
};
struct DevInfoTraits {
    static HDEVINFO Invalid() { return INVALID_HANDLE_VALUE; }
    static void Close(HDEVINFO set) { SetupDiDestroyDeviceInfoList(set); }
};

using FileHandle = UniqueHandle<HANDLE, FileHandleTraits>;       // CreateFileW
using KernelHandle = UniqueHandle<HANDLE, EventHandleTraits>;    // events, threads, mutexes
using ServiceHandle = UniqueHandle<SC_HANDLE, ServiceHandleTraits>;
using RegKey = UniqueHandle<HKEY, RegKeyTraits>;
using DevInfoSet = UniqueHandle<HDEVINFO, DevInfoTraits>;

} // namespace rig
