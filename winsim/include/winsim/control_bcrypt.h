// Test control of CNG's bcrypt.dll: it is a library of the system folder that a program
// loads at run time; a test makes it loadable with winsim's SHA-256 behind its exports.
#pragma once

namespace winsim::resource {
inline constexpr const char* kAlgorithmProvider = "bcrypt-algorithm";
inline constexpr const char* kHash = "bcrypt-hash";
}  // namespace winsim::resource

namespace winsim::bcrypt {

// bcrypt.dll in the system folder until Reset (winsim::module::AddSystemLibrary), with
// the functions of <bcrypt.h>.
void AddLibrary();

}  // namespace winsim::bcrypt
