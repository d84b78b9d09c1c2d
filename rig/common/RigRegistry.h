// Where the rig keeps what the stand-in WLAN DLL and rigctl share, and a small
// holder for the registry keys they open.
#pragma once

#include <windows.h>

#include <string>
#include <utility>

namespace rig {

// Under HKEY_LOCAL_MACHINE.
inline constexpr const wchar_t kRigKeyPath[] = L"Software\\RadioSwitchRig";
inline constexpr const wchar_t kWlanKeyPath[] = L"Software\\RadioSwitchRig\\Wlan";
inline constexpr const wchar_t kAdaptersKeyPath[] = L"Software\\RadioSwitchRig\\Wlan\\Adapters";
inline constexpr const wchar_t kSetCallsKeyPath[] = L"Software\\RadioSwitchRig\\Wlan\\SetCalls";

class RegKey {
public:
    RegKey() = default;
    explicit RegKey(HKEY key) : m_key(key) {}
    RegKey(const RegKey &) = delete;
    RegKey &operator=(const RegKey &) = delete;
    RegKey(RegKey &&other) noexcept : m_key(std::exchange(other.m_key, nullptr)) {}
    RegKey &operator=(RegKey &&other) noexcept
    {
        if (this != &other) {
            Close();
            m_key = std::exchange(other.m_key, nullptr);
        }
        return *this;
    }
    ~RegKey() { Close(); }

    HKEY Get() const { return m_key; }
    HKEY *Receive()
    {
        Close();
        return &m_key;
    }

private:
    void Close()
    {
        if (m_key != nullptr)
            RegCloseKey(std::exchange(m_key, nullptr));
    }

    HKEY m_key = nullptr;
};

// Opens (or creates) a key under HKEY_LOCAL_MACHINE; returns the Windows error code.
LSTATUS OpenRigKey(const wchar_t *path, REGSAM access, bool create, RegKey &key);
LSTATUS ReadDword(HKEY key, const wchar_t *name, DWORD &value);
LSTATUS WriteDword(HKEY key, const wchar_t *name, DWORD value);
LSTATUS ReadString(HKEY key, const wchar_t *name, std::wstring &value);
LSTATUS WriteString(HKEY key, const wchar_t *name, const std::wstring &value);

} // namespace rig
