// advapi32's security records: SIDs, access lists and absolute security descriptors in
// Windows' own byte layout, and the process token, whose user the tests choose.
#include <windows.h>

#include <cstring>
#include <mutex>
#include <thread>

#include "file_objects.h"
#include "internal.h"
#include "kernel_objects.h"
#include "security_records.h"

namespace {

using namespace winsim::detail;

// GetSidSubAuthority, SidBytes and SidText all count from this offset: sub-authority i sits at 8 +
// 4 * i, so the second one starts at byte 12.
const size_t kSidHeaderBytes = 8;  // revision, count, six bytes of authority
const size_t kAceHeaderBytes = 8;  // ACE_HEADER and the mask
// AddAce refuses a flag outside this set. The check also makes its later narrowing of the flags to
// a BYTE lossless.
const BYTE kAceFlagsKnown =
    OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE | NO_PROPAGATE_INHERIT_ACE | INHERIT_ONLY_ACE | INHERITED_ACE;
// The control bits SetSecurityDescriptorControl accepts. SE_DACL_PRESENT and the defaulted bits
// are left out, since those change together with the owner or DACL pointer in their own setters.
const SECURITY_DESCRIPTOR_CONTROL kSettableControl = 0x0100 | 0x0200 | 0x0400 | 0x0800 | SE_DACL_PROTECTED | 0x2000;
// GetCurrentProcess's pseudo handle.
const HANDLE kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1));

// Shared by every thread, unlike t_token. The mutex is not recursive, so code holding it must not
// call ProcessUser, SetProcessUser or CallerToken.
struct Accounts {
  std::mutex lock;
  std::string processUser = winsim::security::kDefaultProcessUser;
};

// A function-local static is built on first use, so callers do not depend on the order in which
// globals are initialised.
Accounts& TheAccounts() {
  static Accounts accounts;
  return accounts;
}

// The token a thread acts as when a test gave it one; otherwise the process's.
thread_local std::optional<winsim::security::Token> t_token;

// Puts back the default user only. Acting tokens are undone by the ThreadToken that set them.
void ResetAccounts() {
  std::lock_guard<std::mutex> guard(TheAccounts().lock);
  TheAccounts().processUser = winsim::security::kDefaultProcessUser;
}
WINSIM_ON_RESET(ResetAccounts);

// What a token handle stands for. The user is fixed when the token is opened, so a later
// SetProcessUser does not change a token already held; access keeps the rights asked for, which
// GetTokenInformation checks.
struct TokenObject : KernelObject {
  TokenObject(std::string tokenUser, DWORD grantedAccess)
      : KernelObject(winsim::resource::kToken), user(std::move(tokenUser)), access(grantedAccess) {}
  std::string user;
  DWORD access;
};

BYTE* Bytes(void* p) { return static_cast<BYTE*>(p); }

// Looks at the first two bytes only. The count limit bounds every length computed from the SID
// afterwards, but the caller's buffer must really hold that many sub-authorities.
bool SidIsValid(PSID sid) {
  if (sid == nullptr) return false;
  const BYTE* bytes = Bytes(sid);
  return bytes[0] == SID_REVISION && bytes[1] <= SID_MAX_SUB_AUTHORITIES;
}

// Needs a SID that passed SidIsValid. One sub-authority gives 8 + 4 = 12 bytes, and the maximum of
// 15 gives 68.
DWORD SidLength(PSID sid) { return static_cast<DWORD>(kSidHeaderBytes + 4 * Bytes(sid)[1]); }

// Where the next entry goes, or nullopt for a list whose entries overrun it.
std::optional<size_t> EndOfEntries(const ACL* acl) {
  // Walks the entries by their own AceSize. With an 8-byte ACL header and two 20-byte entries the
  // offset goes 8, 28, 48, and 48 is where AddAce would write the next one.
  const BYTE* bytes = reinterpret_cast<const BYTE*>(acl);
  size_t offset = sizeof(ACL);
  for (WORD i = 0; i < acl->AceCount; ++i) {
    // The header must fit before it is read, and the whole entry must fit before it is stepped
    // over.
    if (offset + sizeof(ACE_HEADER) > acl->AclSize) return std::nullopt;
    ACE_HEADER header;
    std::memcpy(&header, bytes + offset, sizeof header);
    // A size below the header's is refused too: with a size of zero the walk would stay on the
    // same entry.
    if (header.AceSize < sizeof(ACE_HEADER) || offset + header.AceSize > acl->AclSize) return std::nullopt;
    offset += header.AceSize;
  }
  return offset;
}

// The size test comes before EndOfEntries, which starts its walk just behind the ACL header.
// Callers that pass this check may step through the entries without checking bounds again.
bool AclIsValid(const ACL* acl) {
  return acl != nullptr && (acl->AclRevision == ACL_REVISION || acl->AclRevision == 4) && acl->AclSize >= sizeof(ACL) &&
         EndOfEntries(acl).has_value();
}

// Accepts the pointer form only. A self-relative descriptor stores offsets where this struct has
// pointers, so reading its fields this way would follow meaningless addresses.
SECURITY_DESCRIPTOR* AbsoluteDescriptor(PSECURITY_DESCRIPTOR descriptor) {
  auto* sd = static_cast<SECURITY_DESCRIPTOR*>(descriptor);
  if (sd == nullptr || sd->Revision != SECURITY_DESCRIPTOR_REVISION || (sd->Control & SE_SELF_RELATIVE)) {
    return nullptr;
  }
  return sd;
}

// Lets a caller set the last error and return FALSE in one statement.
BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

}  // namespace

namespace winsim::security {

// The text is stored unchecked. It affects tokens made from now on; TokenObjects already open keep
// their user.
void SetProcessUser(const std::string& sid) {
  std::lock_guard<std::mutex> guard(TheAccounts().lock);
  TheAccounts().processUser = sid;
}

Token SystemToken() { return {kSystem, {kAdministrators, kEveryone, kAuthenticatedUsers}, {kSystem, kAdministrators}}; }

// An empty user stands for the current process user, read at the moment of the call. That path
// takes the accounts lock.
Token AdministratorToken(const std::string& user) {
  std::string account = user.empty() ? detail::ProcessUser() : user;
  return {account, {kAdministrators, kUsers, kEveryone, kAuthenticatedUsers, kInteractive}, {account, kAdministrators}};
}

// Differs from AdministratorToken in leaving kAdministrators out of both lists and in taking the
// user as given, even when it is empty.
Token StandardUserToken(const std::string& user) {
  return {user, {kUsers, kEveryone, kAuthenticatedUsers, kInteractive}, {user}};
}

// The previous token is saved in the initialiser, before the body overwrites t_token, so these
// objects can be nested. Each must end on the thread that created it, innermost first, or the
// wrong token is restored.
ThreadToken::ThreadToken(Token token) : m_previous(t_token) { t_token = std::move(token); }

ThreadToken::~ThreadToken() { t_token = m_previous; }

// Runs the body on a thread of its own, because the token is thread-local and the calling thread's
// must stay as it is. The join makes the call synchronous, which also keeps the captured
// references valid. An exception that leaves the body ends the program, as with any std::thread.
void RunAs(const Token& token, const std::function<void()>& body) {
  std::thread process([&] {
    ThreadToken acting(token);
    body();
  });
  process.join();
}

}  // namespace winsim::security

namespace winsim::detail {

std::string SidText(PSID sid) {
  // The check pins the revision to SID_REVISION, which is why the text can begin with a fixed
  // "S-1-".
  if (!SidIsValid(sid)) return std::string();
  const BYTE* bytes = Bytes(sid);
  ULONGLONG authority = 0;
  // The authority is stored with its high byte first, unlike the sub-authorities, so it is built
  // up by shifting: 0, 0, 0, 0, 0, 5 gives 5.
  for (int i = 2; i < 8; ++i) authority = (authority << 8) | bytes[i];
  std::string text = "S-1-" + std::to_string(authority);
  for (BYTE i = 0; i < bytes[1]; ++i) {
    DWORD sub;
    // Copied rather than read through a DWORD pointer, since the SID may lie at an unaligned
    // address.
    std::memcpy(&sub, bytes + kSidHeaderBytes + 4 * i, sizeof sub);
    text += "-" + std::to_string(sub);
  }
  return text;
}

// The reverse of SidText. "S-1-5-32-544" splits into 5, 32 and 544: the first is the authority,
// the other two are sub-authorities, and the result is 8 + 4 * 2 = 16 bytes long.
std::vector<BYTE> SidBytes(const std::string& text) {
  if (text.compare(0, 4, "S-1-") != 0) return {};
  std::vector<ULONGLONG> parts;
  size_t start = 4;
  // Running while start equals the size lets a trailing dash yield one last empty part, so
  // "S-1-5-" is refused instead of being read as "S-1-5".
  while (start <= text.size()) {
    size_t end = text.find('-', start);
    std::string part = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // The digit test keeps out signs and spaces that std::stoull would accept, and the length
    // limit keeps it from throwing on overflow.
    if (part.empty() || part.find_first_not_of("0123456789") != std::string::npos || part.size() > 10) return {};
    parts.push_back(std::stoull(part));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (parts.empty() || parts.size() - 1 > SID_MAX_SUB_AUTHORITIES || parts[0] > 0xFFFFFFFFFFFFull) return {};
  std::vector<BYTE> bytes(kSidHeaderBytes + 4 * (parts.size() - 1));
  bytes[0] = SID_REVISION;
  bytes[1] = static_cast<BYTE>(parts.size() - 1);
  // Writes the authority high byte first: i = 0 takes bits 40 to 47 and i = 5 the lowest eight.
  for (int i = 0; i < 6; ++i) bytes[2 + i] = static_cast<BYTE>(parts[0] >> (8 * (5 - i)));
  for (size_t i = 1; i < parts.size(); ++i) {
    // Ten digits can still exceed 32 bits: 4294967295 passes and 4294967296 is refused.
    if (parts[i] > 0xFFFFFFFFull) return {};
    DWORD sub = static_cast<DWORD>(parts[i]);
    std::memcpy(&bytes[kSidHeaderBytes + 4 * (i - 1)], &sub, sizeof sub);
  }
  return bytes;
}

std::optional<std::vector<security::Ace>> AclEntries(const ACL* acl) {
  // This check has already walked all entries, so the loop below advances by AceSize without
  // testing the bounds again.
  if (!AclIsValid(acl)) {
    RecordFault("an access list that is not valid");
    return std::nullopt;
  }
  const BYTE* bytes = reinterpret_cast<const BYTE*>(acl);
  std::vector<security::Ace> entries;
  size_t offset = sizeof(ACL);
  for (WORD i = 0; i < acl->AceCount; ++i) {
    ACE_HEADER header;
    std::memcpy(&header, bytes + offset, sizeof header);
    // Both allowed and denied entries are taken, and the type is kept in the result. One entry of
    // another type rejects the whole list, so a caller never works with part of it.
    if (header.AceType != ACCESS_ALLOWED_ACE_TYPE && header.AceType != ACCESS_DENIED_ACE_TYPE) {
      RecordFault("an access list entry of type " + std::to_string(header.AceType) + ", which winsim does not model");
      return std::nullopt;
    }
    ACCESS_MASK mask;
    std::memcpy(&mask, bytes + offset + sizeof header, sizeof mask);
    std::vector<BYTE> sid(bytes + offset + kAceHeaderBytes, bytes + offset + header.AceSize);
    entries.push_back({SidText(sid.data()), mask, header.AceFlags, header.AceType});
    offset += header.AceSize;
  }
  return entries;
}

std::optional<GivenDescriptor> ReadAbsoluteDescriptor(PSECURITY_DESCRIPTOR descriptor) {
  // Failing here, unlike a bad access list further down, records no fault.
  SECURITY_DESCRIPTOR* sd = AbsoluteDescriptor(descriptor);
  if (sd == nullptr) return std::nullopt;
  GivenDescriptor given;
  if (sd->Owner != nullptr) {
    // A set but invalid owner fails the whole read, so it cannot be mistaken for an owner that was
    // never set, which leaves the text empty.
    if (!SidIsValid(sd->Owner)) return std::nullopt;
    given.owner = SidText(sd->Owner);
  }
  given.daclPresent = (sd->Control & SE_DACL_PRESENT) != 0;
  given.protectedDacl = (sd->Control & SE_DACL_PROTECTED) != 0;
  // The pointer is followed only if the control word says a DACL is present.
  if (given.daclPresent && sd->Dacl != nullptr) {
    auto entries = AclEntries(sd->Dacl);
    if (!entries) return std::nullopt;
    given.dacl = std::move(*entries);
  }
  return given;
}

std::string ProcessUser() {
  std::lock_guard<std::mutex> guard(TheAccounts().lock);
  return TheAccounts().processUser;
}

// The thread's own token wins. Without one the answer is an administrator token, which can take
// the accounts lock, so do not call this while holding it.
security::Token CallerToken() { return t_token ? *t_token : security::AdministratorToken(); }

}  // namespace winsim::detail

extern "C" {

// Writes only the 8 header bytes. The sub-authorities keep whatever the buffer held until the
// caller fills them through GetSidSubAuthority.
BOOL WINAPI InitializeSid(PSID Sid, PSID_IDENTIFIER_AUTHORITY pIdentifierAuthority, BYTE nSubAuthorityCount) {
  if (auto e = Enter("InitializeSid")) return Fail(*e);
  if (Sid == nullptr || pIdentifierAuthority == nullptr || nSubAuthorityCount > SID_MAX_SUB_AUTHORITIES) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  BYTE* bytes = Bytes(Sid);
  bytes[0] = SID_REVISION;
  bytes[1] = nSubAuthorityCount;
  std::memcpy(bytes + 2, pIdentifierAuthority->Value, 6);
  return TRUE;
}

PDWORD WINAPI GetSidSubAuthority(PSID pSid, DWORD nSubAuthority) {
  // As on Windows, nothing is checked: the caller names a sub-authority the SID has.
  return reinterpret_cast<PDWORD>(Bytes(pSid) + kSidHeaderBytes + 4 * nSubAuthority);
}

// An invalid SID gives 0 and leaves the last error as it was.
DWORD WINAPI GetLengthSid(PSID pSid) { return SidIsValid(pSid) ? SidLength(pSid) : 0; }

BOOL WINAPI IsValidSid(PSID pSid) { return SidIsValid(pSid) ? TRUE : FALSE; }

BOOL WINAPI EqualSid(PSID pSid1, PSID pSid2) {
  if (!SidIsValid(pSid1) || !SidIsValid(pSid2)) return Fail(ERROR_INVALID_SID);
  // FALSE can mean "different" or "invalid", so the last error is cleared to let the caller tell
  // them apart.
  SetLastError(ERROR_SUCCESS);
  // Lengths are compared first, so memcmp does not read past the end of the shorter SID.
  return SidLength(pSid1) == SidLength(pSid2) && std::memcmp(pSid1, pSid2, SidLength(pSid1)) == 0;
}

BOOL WINAPI InitializeAcl(PACL pAcl, DWORD nAclLength, DWORD dwAclRevision) {
  if (auto e = Enter("InitializeAcl")) return Fail(*e);
  if (pAcl == nullptr || nAclLength < sizeof(ACL)) return Fail(ERROR_INSUFFICIENT_BUFFER);
  // AclSize is a WORD, which sets the upper limit. With the multiple-of-four rule the largest
  // accepted length is 65532.
  if (nAclLength > 0xFFFF || nAclLength % sizeof(DWORD) != 0 || (dwAclRevision != ACL_REVISION && dwAclRevision != 4)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  *pAcl = ACL{static_cast<BYTE>(dwAclRevision), 0, static_cast<WORD>(nAclLength), 0, 0};
  return TRUE;
}

namespace {

// Appends behind the last entry and does not sort, so the order of denied and allowed entries is
// the order of the calls. Every check comes before the first write: a failed call leaves the list
// as it was.
BOOL AddAce(PACL pAcl, BYTE type, DWORD dwAceRevision, DWORD AceFlags, DWORD AccessMask, PSID pSid) {
  if (!AclIsValid(pAcl)) return Fail(ERROR_INVALID_ACL);
  if (dwAceRevision != ACL_REVISION && dwAceRevision != 4) return Fail(ERROR_UNKNOWN_REVISION);
  if (!SidIsValid(pSid)) return Fail(ERROR_INVALID_SID);
  if (AceFlags & ~static_cast<DWORD>(kAceFlagsKnown)) return Fail(ERROR_INVALID_FLAGS);
  // Dereferenced without a test because AclIsValid has already found a value here.
  size_t offset = *EndOfEntries(pAcl);
  // A SID with one sub-authority makes an entry of 8 + 12 = 20 bytes. A 32-byte list holds one
  // such entry, as 8 + 20 = 28; a second would need 48.
  size_t size = kAceHeaderBytes + SidLength(pSid);
  if (offset + size > pAcl->AclSize) return Fail(ERROR_ALLOTTED_SPACE_EXCEEDED);
  BYTE* bytes = reinterpret_cast<BYTE*>(pAcl) + offset;
  ACE_HEADER header{type, static_cast<BYTE>(AceFlags), static_cast<WORD>(size)};
  std::memcpy(bytes, &header, sizeof header);
  std::memcpy(bytes + sizeof header, &AccessMask, sizeof AccessMask);
  std::memcpy(bytes + kAceHeaderBytes, pSid, SidLength(pSid));
  // Counted only after the entry is complete, since EndOfEntries trusts the count.
  ++pAcl->AceCount;
  return TRUE;
}

}  // namespace

BOOL WINAPI AddAccessAllowedAceEx(PACL pAcl, DWORD dwAceRevision, DWORD AceFlags, DWORD AccessMask, PSID pSid) {
  if (auto e = Enter("AddAccessAllowedAceEx")) return Fail(*e);
  return AddAce(pAcl, ACCESS_ALLOWED_ACE_TYPE, dwAceRevision, AceFlags, AccessMask, pSid);
}

BOOL WINAPI AddAccessDeniedAceEx(PACL pAcl, DWORD dwAceRevision, DWORD AceFlags, DWORD AccessMask, PSID pSid) {
  if (auto e = Enter("AddAccessDeniedAceEx")) return Fail(*e);
  return AddAce(pAcl, ACCESS_DENIED_ACE_TYPE, dwAceRevision, AceFlags, AccessMask, pSid);
}

BOOL WINAPI GetAce(PACL pAcl, DWORD dwAceIndex, LPVOID* pAce) {
  if (auto e = Enter("GetAce")) return Fail(*e);
  // Validity is tested first because the index test reads the list's count.
  if (!AclIsValid(pAcl) || pAce == nullptr || dwAceIndex >= pAcl->AceCount) return Fail(ERROR_INVALID_PARAMETER);
  BYTE* entry = reinterpret_cast<BYTE*>(pAcl) + sizeof(ACL);
  // Entries differ in length, so the one wanted is reached by stepping over those before it. The
  // caller receives a pointer into its own list, not a copy.
  for (DWORD i = 0; i < dwAceIndex; ++i) {
    ACE_HEADER header;
    std::memcpy(&header, entry, sizeof header);
    entry += header.AceSize;
  }
  *pAce = entry;
  return TRUE;
}

BOOL WINAPI GetSecurityDescriptorControl(PSECURITY_DESCRIPTOR pSecurityDescriptor,
                                         SECURITY_DESCRIPTOR_CONTROL* pControl, LPDWORD lpdwRevision) {
  if (auto e = Enter("GetSecurityDescriptorControl")) return Fail(*e);
  if (pSecurityDescriptor == nullptr || pControl == nullptr || lpdwRevision == nullptr) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  // Both forms start with the revision, a pad byte and the control word.
  const BYTE* bytes = static_cast<const BYTE*>(pSecurityDescriptor);
  // Read as bytes instead of through AbsoluteDescriptor, so that self-relative descriptors are
  // accepted too.
  if (bytes[0] != SECURITY_DESCRIPTOR_REVISION) return Fail(ERROR_INVALID_SECURITY_DESCR);
  std::memcpy(pControl, bytes + 2, sizeof *pControl);
  *lpdwRevision = bytes[0];
  return TRUE;
}

BOOL WINAPI ConvertSidToStringSidW(PSID Sid, LPWSTR* StringSid) {
  if (auto e = Enter("ConvertSidToStringSidW")) return Fail(*e);
  if (StringSid == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  std::string text = SidText(Sid);
  if (text.empty()) return Fail(ERROR_INVALID_SID);
  // The caller owns the block and releases it with LocalFree. LPTR zeroes the memory, which
  // supplies the terminating null the loop below does not write.
  auto* block = static_cast<LPWSTR>(LocalAlloc(LPTR, (text.size() + 1) * sizeof(WCHAR)));
  if (block == nullptr) return FALSE;
  // The text holds only "S", digits and dashes, so widening each character by a cast is exact.
  for (size_t i = 0; i < text.size(); ++i) block[i] = static_cast<WCHAR>(text[i]);
  *StringSid = block;
  return TRUE;
}

// Has to come before the setters below: they go through AbsoluteDescriptor, which requires the
// revision written here.
BOOL WINAPI InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR pSecurityDescriptor, DWORD dwRevision) {
  if (auto e = Enter("InitializeSecurityDescriptor")) return Fail(*e);
  if (dwRevision != SECURITY_DESCRIPTOR_REVISION) return Fail(ERROR_UNKNOWN_REVISION);
  if (pSecurityDescriptor == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  *static_cast<SECURITY_DESCRIPTOR*>(pSecurityDescriptor) =
      SECURITY_DESCRIPTOR{SECURITY_DESCRIPTOR_REVISION, 0, 0, nullptr, nullptr, nullptr, nullptr};
  return TRUE;
}

BOOL WINAPI SetSecurityDescriptorOwner(PSECURITY_DESCRIPTOR pSecurityDescriptor, PSID pOwner, BOOL bOwnerDefaulted) {
  if (auto e = Enter("SetSecurityDescriptorOwner")) return Fail(*e);
  SECURITY_DESCRIPTOR* sd = AbsoluteDescriptor(pSecurityDescriptor);
  if (sd == nullptr) return Fail(ERROR_INVALID_SECURITY_DESCR);
  // Only the pointer is stored, so the SID must outlive the descriptor. It is not checked here;
  // ReadAbsoluteDescriptor does that when the descriptor is used.
  sd->Owner = pOwner;
  sd->Control = static_cast<SECURITY_DESCRIPTOR_CONTROL>(bOwnerDefaulted ? sd->Control | SE_OWNER_DEFAULTED
                                                                         : sd->Control & ~SE_OWNER_DEFAULTED);
  return TRUE;
}

BOOL WINAPI SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR pSecurityDescriptor, BOOL bDaclPresent, PACL pDacl,
                                      BOOL bDaclDefaulted) {
  if (auto e = Enter("SetSecurityDescriptorDacl")) return Fail(*e);
  SECURITY_DESCRIPTOR* sd = AbsoluteDescriptor(pSecurityDescriptor);
  if (sd == nullptr) return Fail(ERROR_INVALID_SECURITY_DESCR);
  // Both bits are cleared first so nothing from an earlier call survives. When no DACL is present,
  // the pointer argument and the defaulted flag are ignored.
  sd->Control = static_cast<SECURITY_DESCRIPTOR_CONTROL>(sd->Control & ~(SE_DACL_PRESENT | SE_DACL_DEFAULTED));
  if (bDaclPresent) {
    sd->Control = static_cast<SECURITY_DESCRIPTOR_CONTROL>(sd->Control | SE_DACL_PRESENT |
                                                           (bDaclDefaulted ? SE_DACL_DEFAULTED : 0));
  }
  sd->Dacl = bDaclPresent ? pDacl : nullptr;
  return TRUE;
}

BOOL WINAPI SetSecurityDescriptorControl(PSECURITY_DESCRIPTOR pSecurityDescriptor,
                                         SECURITY_DESCRIPTOR_CONTROL ControlBitsOfInterest,
                                         SECURITY_DESCRIPTOR_CONTROL ControlBitsToSet) {
  if (auto e = Enter("SetSecurityDescriptorControl")) return Fail(*e);
  SECURITY_DESCRIPTOR* sd = AbsoluteDescriptor(pSecurityDescriptor);
  if (sd == nullptr) return Fail(ERROR_INVALID_SECURITY_DESCR);
  if ((ControlBitsOfInterest | ControlBitsToSet) & ~kSettableControl) return Fail(ERROR_INVALID_PARAMETER);
  // Only bits named in ControlBitsOfInterest change. With control 0x1004, interest
  // SE_DACL_PROTECTED (0x1000) and nothing to set, the result is 0x0004.
  sd->Control = static_cast<SECURITY_DESCRIPTOR_CONTROL>((sd->Control & ~ControlBitsOfInterest) |
                                                         (ControlBitsToSet & ControlBitsOfInterest));
  return TRUE;
}

HANDLE WINAPI GetCurrentProcess() { return kCurrentProcess; }

BOOL WINAPI OpenProcessToken(HANDLE ProcessHandle, DWORD DesiredAccess, PHANDLE TokenHandle) {
  if (auto e = Enter("OpenProcessToken")) return Fail(*e);
  // Only the pseudo handle from GetCurrentProcess is accepted; any other value is recorded as
  // misuse.
  if (ProcessHandle != kCurrentProcess) {
    RecordFault("OpenProcessToken on a handle that is not the current process");
    return Fail(ERROR_INVALID_HANDLE);
  }
  if (TokenHandle == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  // The thread stands for a process: its token is the process's.
  *TokenHandle = InsertObject(std::make_shared<TokenObject>(CallerToken().user, DesiredAccess));
  return TRUE;
}

BOOL WINAPI GetTokenInformation(HANDLE TokenHandle, TOKEN_INFORMATION_CLASS TokenInformationClass,
                                LPVOID TokenInformation, DWORD TokenInformationLength, PDWORD ReturnLength) {
  if (auto e = Enter("GetTokenInformation")) return Fail(*e);
  // The lookup is by type, so a handle to another kind of object counts as not being a token.
  auto token = Lookup<TokenObject>(TokenHandle);
  if (!token) {
    RecordFault("GetTokenInformation on a handle that is not an open token");
    return Fail(ERROR_INVALID_HANDLE);
  }
  if (!(token->access & TOKEN_QUERY)) return Fail(ERROR_ACCESS_DENIED);
  if (TokenInformationClass != TokenUser || ReturnLength == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  // The buffer holds a TOKEN_USER followed by the SID it points to. For S-1-5-18 in a 64-bit build
  // that is 16 + 12 = 28 bytes. The needed size is reported before the buffer is tested, so a
  // caller can ask with a null buffer, allocate and call again.
  std::vector<BYTE> sid = SidBytes(token->user);
  DWORD needed = static_cast<DWORD>(sizeof(TOKEN_USER) + sid.size());
  *ReturnLength = needed;
  if (TokenInformation == nullptr || TokenInformationLength < needed) return Fail(ERROR_INSUFFICIENT_BUFFER);
  BYTE* sidPlace = Bytes(TokenInformation) + sizeof(TOKEN_USER);
  std::memcpy(sidPlace, sid.data(), sid.size());
  // The pointer leads into the caller's own buffer, so the SID lives as long as that buffer, and a
  // byte copy of the buffer would still point into the first one.
  TOKEN_USER user{{sidPlace, 0}};
  std::memcpy(TokenInformation, &user, sizeof user);
  return TRUE;
}

}  // extern "C"
