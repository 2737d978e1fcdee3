// Putting a container under a new password (or none): every internal file
// is copied into a new container with the same page geometry, coded with
// the new password, which then replaces the file by a rename. The file is
// never half recoded: until the rename the old one is untouched.
//
// Requires: no one has the file open.
#pragma once

#include <string>

namespace kestro {

// Raises the container's error when the old password does not open the
// file or a step fails; the file is unchanged then.
void RecodeContainer(const std::string& fileName, const std::string& oldPassword,
                     const std::string& newPassword);

}  // namespace kestro
