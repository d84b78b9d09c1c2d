// Test control of the simulated security of folders and files and of the accounts that
// threads act as. Whether something exists, is a folder, a file or a reparse point, and
// how many links a file has, comes from the host (a symbolic link is a reparse point, a
// hard link counts); who owns an object and which access list it has comes from this
// model, kept per object (so a hard link shares it and a renamed object keeps it).
//
// Every file call is checked against the calling thread's token: its user and groups
// against the object's owner and access list (allow and deny entries in order), as the
// access check of Windows does it. A thread acts as the process's default token (an
// elevated administrator, so that tests that set no token have full control of what the
// default descriptor covers) unless a ThreadToken or RunAs gives it another.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <windows.h>

namespace winsim::security {

// Security identifiers in their text form.
inline constexpr const char* kSystem = "S-1-5-18";
inline constexpr const char* kAdministrators = "S-1-5-32-544";
inline constexpr const char* kUsers = "S-1-5-32-545";
inline constexpr const char* kAuthenticatedUsers = "S-1-5-11";
inline constexpr const char* kTrustedInstaller = "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
inline constexpr const char* kEveryone = "S-1-1-0";
inline constexpr const char* kInteractive = "S-1-5-4";
// Stands in inheritable entries for whoever creates the object that inherits them.
inline constexpr const char* kCreatorOwner = "S-1-3-0";
// The account the process runs as after Reset: an administrator.
inline constexpr const char* kDefaultProcessUser = "S-1-5-21-1004336348-1177238915-682003330-1001";
// An account without administrator rights, the attacker of the tests.
inline constexpr const char* kStandardUser = "S-1-5-21-1004336348-1177238915-682003330-1002";

// Who a thread acts as. Membership in `groups` (Everyone among them) decides which access
// entries apply; `owners` are the SIDs it may make the owner of an object (its user, and
// Administrators for an administrator or SYSTEM), as the owner attribute of a token's
// groups decides on Windows. New objects are owned by `user`.
struct Token {
  std::string user;
  std::vector<std::string> groups;
  std::vector<std::string> owners;
};
// LocalSystem: member of Administrators, Everyone and Authenticated Users.
Token SystemToken();
// An elevated administrator: Administrators, Users, Everyone, Authenticated Users,
// Interactive. Without a user, the process's account (SetProcessUser).
Token AdministratorToken(const std::string& user = std::string());
// A standard user: Users, Everyone, Authenticated Users, Interactive.
Token StandardUserToken(const std::string& user = kStandardUser);

// The user of the process's default token, which every thread acts as unless told
// otherwise (GetTokenInformation with TokenUser); Reset brings back kDefaultProcessUser.
void SetProcessUser(const std::string& sid);

// While one lives, the calling thread acts as `token`: the thread stands for a process
// that runs as that account (OpenProcessToken returns it too). Nests; not movable.
class ThreadToken {
 public:
  explicit ThreadToken(Token token);
  ~ThreadToken();
  ThreadToken(const ThreadToken&) = delete;
  ThreadToken& operator=(const ThreadToken&) = delete;

 private:
  std::optional<Token> m_previous;
};
// Runs `body` on a thread of its own that acts as `token`, and waits for it: another
// process, for example an attacker's, run to its end.
void RunAs(const Token& token, const std::function<void()>& body);

struct Ace {
  std::string sid;
  ACCESS_MASK mask;
  BYTE flags;                           // inheritance flags; INHERITED_ACE for what came from the parent
  BYTE type = ACCESS_ALLOWED_ACE_TYPE;  // or ACCESS_DENIED_ACE_TYPE
  bool operator==(const Ace& other) const {
    return sid == other.sid && mask == other.mask && flags == other.flags && type == other.type;
  }
};
struct Descriptor {
  std::string owner;
  bool protectedDacl = false;
  std::vector<Ace> dacl;  // in order
  bool operator==(const Descriptor& other) const {
    return owner == other.owner && protectedDacl == other.protectedDacl && dacl == other.dacl;
  }
};

// What an object has when nothing set its descriptor and winsim did not make it: owned by
// the process's account, with what a folder in the root of the system drive inherits
// from it (full control for SYSTEM and Administrators, read and execute for Users, and
// the right to modify for every authenticated user).
Descriptor DefaultDescriptor();
// What the root of a drive that MapDriveRoot maps has (unless a test sets another): owned
// by SYSTEM; full control for SYSTEM and Administrators and read and execute for Users,
// each passed on to everything below; for Authenticated Users the right to create
// folders in the root itself and, passed on only, the right to modify what is created.
Descriptor DriveRootDescriptor();
// C:\Program Files: owned by TrustedInstaller, full control for it (passed on to folders
// only), SYSTEM and Administrators, read and execute for Users, and full control passed
// on (only) to whoever creates something in it (CREATOR OWNER).
Descriptor ProgramFilesDescriptor();

// The descriptor of the object that the host path names now (a symbolic link itself,
// not what it leads to). The object must exist.
void SetDescriptor(const std::string& hostPath, const Descriptor& descriptor);
Descriptor DescriptorOf(const std::string& hostPath);

// Who may change the object or what it holds: its owner (who may always rewrite the
// access list) and every principal that an allow entry gives a right to write, append,
// add, delete, or change attributes, the access list or the owner. Sorted, each once.
std::vector<std::string> Writers(const std::string& hostPath);

// Whether `token` would be granted all of `rights` (generic rights mapped) on the object
// that the host path names now, by its owner and access list alone.
bool Grants(const std::string& hostPath, const Token& token, ACCESS_MASK rights);

}  // namespace winsim::security

namespace winsim::resource {
inline constexpr const char* kToken = "token";
}
