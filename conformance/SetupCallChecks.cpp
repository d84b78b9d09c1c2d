// The calls of the setup's core that winsim models beyond the files' access lists: a file
// deleted when its handle closes, the null device, a new file that is never one already
// there, texts compared as paths are, the process's own and an absent process, the
// service manager's process id of a service, the administrators' group in the token and
// the machine's architecture.
#include <windows.h>

#include <cstring>
#include <string>

#include "Check.h"
#include "Checks.h"
#include "Fixture.h"

namespace conformance {
namespace {

// The backslash is added here, so name must not start with one.
std::wstring Path(const std::wstring& name) { return fixture::ScratchFolderW() + L"\\" + name; }

// CREATE_ALWAYS lets the check start even if an earlier run left the file behind.
void AFileOpenedToBeDeletedOnCloseGoesWithItsHandle() {
  const std::wstring path = Path(L"delete-on-close.tmp");
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  CHECK(file != INVALID_HANDLE_VALUE, "CreateFileW with FILE_FLAG_DELETE_ON_CLOSE: %lu",
        static_cast<unsigned long>(GetLastError()));
  // The handle shares nothing, yet the attributes can be read: share modes restrict opening for
  // data or deletion, not a query of attributes.
  CHECK(GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES, "there while it is open");
  CloseHandle(file);
  // The marker makes sure that the error compared below was set by this call and is not left over
  // from an earlier one.
  SetLastError(0xdeadbeef);
  CHECK(GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES && GetLastError() == ERROR_FILE_NOT_FOUND,
        "gone once it is closed: %lu", static_cast<unsigned long>(GetLastError()));
}

// Relies on plain.log being in the scratch folder already; nothing here creates it. With
// CREATE_NEW an existing file is a failure, unlike CREATE_ALWAYS, which succeeds and sets
// ERROR_ALREADY_EXISTS.
void CreateNewRefusesAFileThatIsThere() {
  const std::wstring path = Path(L"plain.log");
  SetLastError(0xdeadbeef);
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, 0, nullptr);
  CHECK(file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS, "CREATE_NEW over plain.log: %lu",
        static_cast<unsigned long>(GetLastError()));
  // Reached with a handle only when the check above has failed; closing it keeps the file from
  // staying open for the rest of the run.
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

void TheNullDeviceTakesEveryWrite() {
  HANDLE nul = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  CHECK(nul != INVALID_HANDLE_VALUE, "CreateFileW of NUL: %lu", static_cast<unsigned long>(GetLastError()));
  DWORD written = 0;
  // The length 4 leaves out the terminating null; the device must report all four bytes as written
  // although it keeps none.
  CHECK(WriteFile(nul, "text", 4, &written, nullptr) && written == 4, "a write to NUL: %lu written",
        static_cast<unsigned long>(written));
  CloseHandle(nul);
}

void OrdinalComparisonIgnoresTheCaseOfLettersBeyondAscii() {
  // The length -1 means null-terminated. Both the ASCII letters and the pair U+00F6 and U+00D6
  // differ only in case.
  CHECK(CompareStringOrdinal(L"C:\\T\u00f6lmaric", -1, L"c:\\t\u00d6LMARIC", -1, TRUE) == CSTR_EQUAL,
        "with and without capitals");
  // Code units decide here: the first pair, C (0x43) against c (0x63), already gives less than.
  CHECK(CompareStringOrdinal(L"C:\\T\u00f6lmaric", -1, L"c:\\t\u00d6LMARIC", -1, FALSE) == CSTR_LESS_THAN,
        "case counts without bIgnoreCase");
  // The 7 covers the whole of C:\Apps, so the left text is a prefix of the right one and sorts
  // before it.
  CHECK(CompareStringOrdinal(L"C:\\Apps", 7, L"C:\\Apps\\Tolmaric", -1, TRUE) == CSTR_LESS_THAN, "a shorter text");
}

void OnlyAProcessThatIsThereOpens() {
  HANDLE self = OpenProcess(SYNCHRONIZE, FALSE, GetCurrentProcessId());
  CHECK(self != nullptr, "OpenProcess of this process: %lu", static_cast<unsigned long>(GetLastError()));
  // A process handle is signaled once the process ends, so a zero wait that times out shows it
  // running. The null test avoids a second failure when the open has already failed.
  CHECK(self == nullptr || WaitForSingleObject(self, 0) == WAIT_TIMEOUT, "this process runs");
  // A handle for waiting only tells nothing more.
  SetLastError(0xdeadbeef);
  CHECK(self == nullptr || (GetProcessId(self) == 0 && GetLastError() == ERROR_ACCESS_DENIED),
        "the id through a handle for waiting: %lu", static_cast<unsigned long>(GetLastError()));
  if (self != nullptr) CloseHandle(self);
  // GetProcessId needs a query right, which this handle has and the one above lacked.
  HANDLE query = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, GetCurrentProcessId());
  CHECK(query != nullptr && GetProcessId(query) == GetCurrentProcessId(), "the id through a handle for queries");
  if (query != nullptr) CloseHandle(query);
  SetLastError(0xdeadbeef);
  // Id 0 belongs to the system's idle process, which cannot be opened.
  CHECK(OpenProcess(SYNCHRONIZE, FALSE, 0) == nullptr && GetLastError() == ERROR_INVALID_PARAMETER,
        "OpenProcess of id 0: %lu", static_cast<unsigned long>(GetLastError()));
}

void ARunningDriverServiceHasNoProcess() {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  CHECK(manager != nullptr, "OpenSCManagerW: %lu", static_cast<unsigned long>(GetLastError()));
  SC_HANDLE service = manager ? OpenServiceW(manager, fixture::kRunningService, SERVICE_QUERY_STATUS) : nullptr;
  CHECK(service != nullptr, "OpenServiceW: %lu", static_cast<unsigned long>(GetLastError()));
  SERVICE_STATUS_PROCESS status;
  // With this fill a field that the call leaves unwritten reads 0xCCCCCCCC and cannot pass for
  // process id 0.
  std::memset(&status, 0xcc, sizeof(status));
  DWORD needed = 0;
  CHECK(service && QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status),
                                        sizeof(status), &needed),
        "QueryServiceStatusEx: %lu", static_cast<unsigned long>(GetLastError()));
  // A driver runs in the kernel, so even in the running state it has no process id.
  CHECK(status.dwCurrentState == SERVICE_RUNNING && status.dwProcessId == 0, "state %lu, process %lu",
        static_cast<unsigned long>(status.dwCurrentState), static_cast<unsigned long>(status.dwProcessId));
  SetLastError(0xdeadbeef);
  // One byte short: the structure is nine DWORDs, so 35 bytes are offered and 36 must be reported
  // as needed.
  CHECK(service &&
            !QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status),
                                  sizeof(status) - 1, &needed) &&
            GetLastError() == ERROR_INSUFFICIENT_BUFFER && needed == sizeof(status),
        "a buffer too small: %lu, %lu needed", static_cast<unsigned long>(GetLastError()),
        static_cast<unsigned long>(needed));
  if (service) CloseServiceHandle(service);
  if (manager) CloseServiceHandle(manager);
}

void AnAdministratorOnAnX64Machine() {
  // A SID holds DWORD subauthorities, so the byte buffer is aligned for them.
  alignas(DWORD) BYTE administrators[SECURITY_MAX_SID_SIZE] = {};
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  // Builds S-1-5-32-544. The count of 2 has to be set before the two subauthorities are filled in
  // through their pointers.
  InitializeSid(administrators, &nt, 2);
  *GetSidSubAuthority(administrators, 0) = SECURITY_BUILTIN_DOMAIN_RID;
  *GetSidSubAuthority(administrators, 1) = DOMAIN_ALIAS_RID_ADMINS;
  BOOL member = FALSE;
  // A null token means the caller's own. The group must be enabled in it, so an administrator's
  // process that is not elevated fails here.
  CHECK(CheckTokenMembership(nullptr, administrators, &member) && member, "CheckTokenMembership: %lu, member %d",
        static_cast<unsigned long>(GetLastError()), member);
  SYSTEM_INFO info = {};
  // The native call reports the machine even to a 32-bit process, which GetSystemInfo would tell
  // x86.
  GetNativeSystemInfo(&info);
  CHECK(info.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64, "architecture %u", info.wProcessorArchitecture);
}

}  // namespace

// Each check closes its own handles and passes nothing to the next. The scratch folder and the
// running driver service must exist beforehand.
void SetupCallChecks() {
  AFileOpenedToBeDeletedOnCloseGoesWithItsHandle();
  CreateNewRefusesAFileThatIsThere();
  TheNullDeviceTakesEveryWrite();
  OrdinalComparisonIgnoresTheCaseOfLettersBeyondAscii();
  OnlyAProcessThatIsThereOpens();
  ARunningDriverServiceHasNoProcess();
  AnAdministratorOnAnX64Machine();
}

}  // namespace conformance
