// The folder guard: each folder on the way looked at through a handle of its own, the
// folder itself held by one, its descriptor set and its contents listed through that.
#include "FolderGuard.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <shlwapi.h>

#include <cstring>

namespace {

// Rights with which somebody else could rename the folder away, or rewrite its access
// list or owner and then anything in it.
const ACCESS_MASK kTakingRights = DELETE | WRITE_DAC | WRITE_OWNER;
// What the held folder's handle is opened with. FILE_LIST_DIRECTORY makes the handle
// take part in share modes, so that withholding FILE_SHARE_DELETE keeps every rename and
// deletion of the folder out while it is held.
const ACCESS_MASK kHeldFolderAccess =
    FILE_LIST_DIRECTORY | READ_CONTROL | WRITE_DAC | WRITE_OWNER | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
const DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
const DWORD kShareNoDelete = FILE_SHARE_READ | FILE_SHARE_WRITE;
const DWORD kOpenItself = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;

FolderVerdict Fault(FolderFault fault, const std::wstring& folder, DWORD error = 0) {
  FolderVerdict verdict;
  verdict.fault = fault;
  verdict.folder = folder;
  verdict.error = error;
  return verdict;
}

FolderVerdict AccountFault(FolderFault fault, const std::wstring& folder, PSID pSid, ACCESS_MASK rights = 0) {
  FolderVerdict verdict = Fault(fault, folder);
  verdict.rights = rights;
  LocalMemory<WCHAR> text;
  if (ConvertSidToStringSidW(pSid, text.put())) verdict.account = text.get();
  return verdict;
}

// Opens what the path names itself, never what a reparse point leads to.
FileHandle OpenItself(const std::wstring& path, ACCESS_MASK access, DWORD share) {
  return FileHandle(CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, kOpenItself, nullptr));
}

// The attributes that the handle and the name report together: the handle shows a
// reparse point that it was opened on, and where the file system opens through a link
// all the same (Wine does so with a symbolic link), the name still shows it.
bool Inspect(HANDLE hObject, const std::wstring& path, DWORD& dwAttributes, DWORD& nLinks) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(hObject, &info)) return false;
  DWORD dwByName = GetFileAttributesW(path.c_str());
  if (dwByName == INVALID_FILE_ATTRIBUTES) return false;
  dwAttributes = info.dwFileAttributes | dwByName;
  nLinks = info.nNumberOfLinks;
  return true;
}

ACCESS_MASK MapGenericFileRights(ACCESS_MASK rights) {
  ACCESS_MASK mapped = rights & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL);
  if (rights & GENERIC_READ) mapped |= FILE_GENERIC_READ;
  if (rights & GENERIC_WRITE) mapped |= FILE_GENERIC_WRITE;
  if (rights & GENERIC_EXECUTE) mapped |= FILE_GENERIC_EXECUTE;
  if (rights & GENERIC_ALL) mapped |= FILE_ALL_ACCESS;
  return mapped;
}

bool SameName(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  auto fold = [](wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c; };
  for (size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// The offsets of the separators that end each folder on the way, or false for a path
// that is no full path below a drive root or has a step that Windows would change or
// that leads elsewhere (empty, ".", "..", a trailing dot or blank).
bool StepsOf(const std::wstring& path, std::vector<size_t>& ends) {
  LPCWSTR pszRest = PathSkipRootW(path.c_str());
  if (pszRest == nullptr || *pszRest == L'\0') return false;
  const size_t rootLength = static_cast<size_t>(pszRest - path.c_str());
  size_t start = rootLength;
  for (size_t i = rootLength; i <= path.size(); ++i) {
    if (i < path.size() && !IsSeparator(path[i])) continue;
    const std::wstring step = path.substr(start, i - start);
    if (step.empty() || step == L"." || step == L".." || step.back() == L'.' || step.back() == L' ') return false;
    if (i < path.size()) ends.push_back(i);
    start = i + 1;
  }
  return true;
}

}  // namespace

CFolderGuard::CFolderGuard(FolderFullControl fullControl) : m_descriptor(fullControl), m_fCreatedTheFolder(false) {}

FolderVerdict CFolderGuard::Take(LPCWSTR pszFolder) { return Acquire(pszFolder, true); }

FolderVerdict CFolderGuard::Hold(LPCWSTR pszFolder) { return Acquire(pszFolder, false); }

void CFolderGuard::Release() {
  m_folder.reset();
  m_strFolder.clear();
  m_fCreatedTheFolder = false;
}

FolderVerdict CFolderGuard::Acquire(LPCWSTR pszFolder, bool fCreate) {
  Release();
  m_createdFolders.clear();
  const std::wstring given = pszFolder != nullptr ? pszFolder : L"";
  std::wstring folder = given;
  if (folder.size() > 1 && IsSeparator(folder.back())) folder.pop_back();
  std::vector<size_t> ends;
  if (!StepsOf(folder, ends)) return Fault(FolderFault::kNotUsable, given);
  if (fCreate && !m_descriptor.IsBuilt()) return Fault(FolderFault::kNotSecured, folder, ERROR_INVALID_SECURITY_DESCR);

  for (size_t end : ends) {
    FolderVerdict verdict = CheckOnTheWay(folder.substr(0, end), fCreate);
    if (!verdict.Ok()) return verdict;
  }

  SECURITY_ATTRIBUTES attributes = {sizeof(attributes), m_descriptor.Descriptor(), FALSE};
  bool fCreated = false;
  if (fCreate) {
    if (CreateDirectoryW(folder.c_str(), &attributes)) {
      fCreated = true;
      m_createdFolders.push_back(folder);
    } else if (GetLastError() != ERROR_ALREADY_EXISTS) {
      return Fault(FolderFault::kNotCreated, folder, GetLastError());
    }
  }
  FileHandle held = OpenItself(folder, kHeldFolderAccess, kShareNoDelete);
  if (!held) return Fault(FolderFault::kNotOpened, folder, GetLastError());
  FolderVerdict verdict =
      CheckObject(held.get(), folder, fCreate ? Strictness::kTakenOver : Strictness::kHeldForDeletion);
  if (!verdict.Ok()) return verdict;
  m_folder = std::move(held);
  m_strFolder = folder;
  m_fCreatedTheFolder = fCreated;
  return verdict;
}

FolderVerdict CFolderGuard::CheckOnTheWay(const std::wstring& path, bool fCreate) {
  if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
    const DWORD dwError = GetLastError();
    if (dwError != ERROR_FILE_NOT_FOUND && dwError != ERROR_PATH_NOT_FOUND) {
      return Fault(FolderFault::kNotChecked, path, dwError);
    }
    if (!fCreate) return Fault(FolderFault::kNotOpened, path, dwError);
    SECURITY_ATTRIBUTES attributes = {sizeof(attributes), m_descriptor.Descriptor(), FALSE};
    if (CreateDirectoryW(path.c_str(), &attributes)) {
      m_createdFolders.push_back(path);
      return FolderVerdict();
    }
    // Made by somebody else meanwhile: it is checked like any other.
    if (GetLastError() != ERROR_ALREADY_EXISTS) return Fault(FolderFault::kNotCreated, path, GetLastError());
  }
  FileHandle object = OpenItself(path, READ_CONTROL | FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAll);
  if (!object) return Fault(FolderFault::kNotOpened, path, GetLastError());
  return CheckObject(object.get(), path, Strictness::kOnTheWay);
}

FolderVerdict CFolderGuard::CheckObject(HANDLE hObject, const std::wstring& path, Strictness strictness) {
  DWORD dwAttributes = 0;
  DWORD nLinks = 0;
  if (!Inspect(hObject, path, dwAttributes, nLinks)) return Fault(FolderFault::kNotChecked, path, GetLastError());
  if (dwAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return Fault(FolderFault::kLink, path);
  if (!(dwAttributes & FILE_ATTRIBUTE_DIRECTORY)) return Fault(FolderFault::kNotAFolder, path);

  PSID pOwner = nullptr;
  PACL pDacl = nullptr;
  LocalMemory<void> descriptor;
  const DWORD dwResult =
      GetSecurityInfo(hObject, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &pOwner, nullptr,
                      &pDacl, nullptr, descriptor.put());
  if (dwResult != ERROR_SUCCESS) return Fault(FolderFault::kNotChecked, path, dwResult);
  if (!m_trusted.IsTrusted(pOwner)) return AccountFault(FolderFault::kForeignOwner, path, pOwner);

  // Without an access list everybody has every right.
  if (pDacl == nullptr) {
    FolderVerdict verdict = Fault(FolderFault::kForeignRights, path);
    verdict.account = L"S-1-1-0";
    verdict.rights = kTakingRights;
    return verdict;
  }
  // What counts on the folder itself: everything where it is only checked; where it is
  // being taken over, what a handle opened before could still use afterwards.
  const ACCESS_MASK counted = strictness == Strictness::kTakenOver ? (WRITE_DAC | WRITE_OWNER) : kTakingRights;
  for (DWORD i = 0; i < pDacl->AceCount; ++i) {
    LPVOID pAce = nullptr;
    if (!GetAce(pDacl, i, &pAce)) return Fault(FolderFault::kNotChecked, path, GetLastError());
    const auto* pHeader = static_cast<ACE_HEADER*>(pAce);
    if (pHeader->AceType == ACCESS_DENIED_ACE_TYPE) continue;  // refuses; a right it refuses is not counted on
    if (pHeader->AceType != ACCESS_ALLOWED_ACE_TYPE) return Fault(FolderFault::kNotChecked, path, ERROR_INVALID_ACL);
    if (pHeader->AceFlags & INHERIT_ONLY_ACE) continue;  // passed on to what the folder holds only
    auto* pAllowed = static_cast<ACCESS_ALLOWED_ACE*>(pAce);
    PSID pSid = &pAllowed->SidStart;
    if (m_trusted.IsTrusted(pSid)) continue;
    const ACCESS_MASK rights = MapGenericFileRights(pAllowed->Mask);
    if (rights & counted) return AccountFault(FolderFault::kForeignRights, path, pSid, rights & counted);
    if (strictness == Strictness::kOnTheWay && (rights & FILE_DELETE_CHILD)) {
      return AccountFault(FolderFault::kForeignDeleteChild, path, pSid, FILE_DELETE_CHILD);
    }
  }
  return FolderVerdict();
}

FolderVerdict CFolderGuard::Secure() {
  if (!IsHeld()) return Fault(FolderFault::kNotSecured, m_strFolder, ERROR_INVALID_HANDLE);
  if (m_fCreatedTheFolder) return FolderVerdict();  // made with the descriptor
  if (!m_descriptor.IsBuilt()) return Fault(FolderFault::kNotSecured, m_strFolder, ERROR_INVALID_SECURITY_DESCR);
  // The owner too: whoever owns an object may always rewrite its access list.
  const DWORD dwResult =
      SetSecurityInfo(m_folder.get(), SE_FILE_OBJECT,
                      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                      m_descriptor.Owner(), nullptr, m_descriptor.Dacl(), nullptr);
  if (dwResult != ERROR_SUCCESS) return Fault(FolderFault::kNotSecured, m_strFolder, dwResult);
  return FolderVerdict();
}

FolderVerdict CFolderGuard::CheckContents(const FolderContents& contents) {
  if (!IsHeld()) return Fault(FolderFault::kNotListed, m_strFolder, ERROR_INVALID_HANDLE);
  return ListFolder(m_strFolder, contents, true);
}

FolderVerdict CFolderGuard::ListFolder(const std::wstring& folder, const FolderContents& contents, bool fTopLevel) {
  WIN32_FIND_DATAW found;
  HANDLE hFind = FindFirstFileW((folder + L"\\*").c_str(), &found);
  // A folder always lists "." and ".." at least.
  if (hFind == INVALID_HANDLE_VALUE) return Fault(FolderFault::kNotListed, folder, GetLastError());
  FolderVerdict verdict;
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    verdict = CheckItem(folder, name, contents, fTopLevel);
    if (!verdict.Ok()) break;
  } while (FindNextFileW(hFind, &found));
  const DWORD dwError = GetLastError();
  FindClose(hFind);
  if (verdict.Ok() && dwError != ERROR_NO_MORE_FILES) return Fault(FolderFault::kNotListed, folder, dwError);
  return verdict;
}

FolderVerdict CFolderGuard::CheckItem(const std::wstring& folder, const std::wstring& name,
                                      const FolderContents& contents, bool fTopLevel) {
  FolderVerdict foreign = Fault(FolderFault::kForeignItem, m_strFolder);
  foreign.item = fTopLevel ? name : contents.keptAsideFolder + L"\\" + name;
  const std::wstring path = folder + L"\\" + name;
  bool fProductFile = false;
  for (const std::wstring& productFile : contents.productFiles)
    fProductFile = fProductFile || SameName(name, productFile);
  const bool fKeptAside = fTopLevel && !contents.keptAsideFolder.empty() && SameName(name, contents.keptAsideFolder);
  if (!fProductFile && !fKeptAside) return foreign;

  FileHandle object = OpenItself(path, READ_CONTROL | FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAll);
  if (!object) return foreign;
  DWORD dwAttributes = 0;
  DWORD nLinks = 0;
  PSID pOwner = nullptr;
  LocalMemory<void> descriptor;
  if (!Inspect(object.get(), path, dwAttributes, nLinks) ||
      GetSecurityInfo(object.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &pOwner, nullptr, nullptr, nullptr,
                      descriptor.put()) != ERROR_SUCCESS) {
    return foreign;
  }
  if ((dwAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || !m_trusted.IsTrusted(pOwner)) return foreign;
  if (fProductFile) {
    // A second link would make it another name of a file elsewhere.
    return !(dwAttributes & FILE_ATTRIBUTE_DIRECTORY) && nLinks == 1 ? FolderVerdict() : foreign;
  }
  if (!(dwAttributes & FILE_ATTRIBUTE_DIRECTORY)) return foreign;
  object.reset();
  return ListFolder(path, contents, false);
}

bool CFolderGuard::IsAsCreated(LPCWSTR pszFolder) {
  if (pszFolder == nullptr || !m_descriptor.IsBuilt()) return false;
  FileHandle object = OpenItself(pszFolder, READ_CONTROL | FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAll);
  DWORD dwAttributes = 0;
  DWORD nLinks = 0;
  if (!object || !Inspect(object.get(), pszFolder, dwAttributes, nLinks)) return false;
  if ((dwAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || !(dwAttributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
  PSID pOwner = nullptr;
  PACL pDacl = nullptr;
  LocalMemory<void> descriptor;
  if (GetSecurityInfo(object.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &pOwner,
                      nullptr, &pDacl, nullptr, descriptor.put()) != ERROR_SUCCESS) {
    return false;
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD dwRevision = 0;
  if (!GetSecurityDescriptorControl(descriptor.get(), &control, &dwRevision) || !(control & SE_DACL_PROTECTED)) {
    return false;
  }
  PACL pExpected = m_descriptor.Dacl();
  if (pOwner == nullptr || !EqualSid(pOwner, m_descriptor.Owner()) || pDacl == nullptr ||
      pDacl->AceCount != pExpected->AceCount) {
    return false;
  }
  for (DWORD i = 0; i < pExpected->AceCount; ++i) {
    LPVOID pAce = nullptr;
    LPVOID pExpectedAce = nullptr;
    if (!GetAce(pDacl, i, &pAce) || !GetAce(pExpected, i, &pExpectedAce)) return false;
    const WORD cbAce = static_cast<ACE_HEADER*>(pAce)->AceSize;
    if (cbAce != static_cast<ACE_HEADER*>(pExpectedAce)->AceSize || std::memcmp(pAce, pExpectedAce, cbAce) != 0) {
      return false;
    }
  }
  return true;
}
