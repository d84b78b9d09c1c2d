// Test control of the simulated security of folders and files and of the process's
// account. Whether something exists, is a folder, a file or a reparse point, and how
// many links a file has, comes from the host (a symbolic link is a reparse point, a hard
// link counts); who owns an object and which access list it has comes from this model,
// kept per object (so a hard link shares it and a renamed object keeps it).
#pragma once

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
// The account the process runs as after Reset.
inline constexpr const char* kDefaultProcessUser = "S-1-5-21-1004336348-1177238915-682003330-1001";

// The token's user (GetTokenInformation with TokenUser).
void SetProcessUser(const std::string& sid);

struct Ace {
  std::string sid;
  ACCESS_MASK mask;
  BYTE flags;  // inheritance flags; INHERITED_ACE for what came from the parent
  bool operator==(const Ace& other) const { return sid == other.sid && mask == other.mask && flags == other.flags; }
};
struct Descriptor {
  std::string owner;
  bool protectedDacl = false;
  std::vector<Ace> dacl;  // allow entries, in order
  bool operator==(const Descriptor& other) const {
    return owner == other.owner && protectedDacl == other.protectedDacl && dacl == other.dacl;
  }
};

// What an object has when nothing set its descriptor: owned by the process's account,
// with what a folder in the root of the system drive inherits from it (full control for
// SYSTEM and Administrators, read and execute for Users, and the right to modify for
// every authenticated user).
Descriptor DefaultDescriptor();

// The descriptor of the object that the host path names now (a symbolic link itself,
// not what it leads to). The object must exist.
void SetDescriptor(const std::string& hostPath, const Descriptor& descriptor);
Descriptor DescriptorOf(const std::string& hostPath);

// Who may change the object or what it holds: its owner (who may always rewrite the
// access list) and every principal that an entry gives a right to write, append, add,
// delete, or change attributes, the access list or the owner. Sorted, each once.
std::vector<std::string> Writers(const std::string& hostPath);

}  // namespace winsim::security

namespace winsim::resource {
inline constexpr const char* kToken = "token";
}
