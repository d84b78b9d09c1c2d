// Shared by the simulated security families: security identifiers and access lists
// between their Windows layout and the model's text form, and the process's account.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <windows.h>

#include "winsim/control_security.h"

namespace winsim::detail {

// The layout of a valid SID as text ("S-1-5-18"); empty for an invalid one.
std::string SidText(PSID sid);
// The layout of a SID given as text; empty for a malformed text.
std::vector<BYTE> SidBytes(const std::string& text);

// The allow entries of an access list in order; nullopt (and a fault recorded) for a
// list that is malformed or holds entries of another kind, which the model lacks.
std::optional<std::vector<security::Ace>> AclEntries(const ACL* acl);

// What a caller's absolute descriptor says; nullopt when it is not one.
struct GivenDescriptor {
  std::string owner;  // empty when none is set
  bool daclPresent = false;
  bool protectedDacl = false;
  std::vector<security::Ace> dacl;
};
std::optional<GivenDescriptor> ReadAbsoluteDescriptor(PSECURITY_DESCRIPTOR descriptor);

std::string ProcessUser();

}  // namespace winsim::detail
