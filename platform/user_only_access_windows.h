// A security descriptor that lets the process's own user alone in, for what
// the undo keeps of the user's files: its folder and its records.
#pragma once

#include <windows.h>

#include <vector>

namespace quillane {

// The user's full access and nothing else, protected from what the folder
// above would pass on, and passed on itself to what is made inside.
class UserOnlyAccess {
 public:
  UserOnlyAccess();
  UserOnlyAccess(const UserOnlyAccess&) = delete;
  UserOnlyAccess& operator=(const UserOnlyAccess&) = delete;

  // For CreateDirectoryW; null where it could not be made.
  SECURITY_ATTRIBUTES* attributes() { return valid_ ? &attributes_ : nullptr; }
  // Puts it on `target`, open with WRITE_DAC. False, with the reason in
  // GetLastError, where it was not put on.
  bool PutOn(HANDLE target);

 private:
  std::vector<char> user_;  // TOKEN_USER
  std::vector<char> list_;  // the ACL
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
  bool valid_ = false;
};

}  // namespace quillane
