/*
 * Builds a protected access list whose one entry gives the process's user full access, and puts it
 * on open handles. The attributes point to the descriptor and the descriptor to the list, all
 * inside this object, so it must outlive their use. The valid flag is set last, so a failure at
 * any step leaves PutOn refusing.
 */
#include "platform/user_only_access_windows.h"

#include "platform/handle_windows.h"

namespace quillane {

UserOnlyAccess::UserOnlyAccess() {
  HANDLE token_handle = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token_handle)) return;
  Handle token(token_handle);
  DWORD needed = 0;
  // This call only asks for the size; its failure is expected.
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &needed);
  if (needed == 0) return;
  user_.resize(needed);
  if (!GetTokenInformation(token.get(), TokenUser, user_.data(), needed, &needed)) return;
  PSID user = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
  // A little generous, as ACCESS_ALLOWED_ACE already includes the SID's first DWORD.
  list_.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(user));
  auto* list = reinterpret_cast<ACL*>(list_.data());
  if (!InitializeAcl(list, static_cast<DWORD>(list_.size()), ACL_REVISION) ||
      !AddAccessAllowedAceEx(list, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE,
                             FILE_ALL_ACCESS, user) ||
      !InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorDacl(&descriptor_, TRUE, list, FALSE) ||
      !SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
    return;
  }
  attributes_ = {sizeof attributes_, &descriptor_, FALSE};
  valid_ = true;
}

bool UserOnlyAccess::PutOn(HANDLE target) {
  if (!valid_) {
    SetLastError(ERROR_INVALID_SECURITY_DESCR);
    return false;
  }
  return SetKernelObjectSecurity(target,
                                 DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                 &descriptor_) != FALSE;
}

}  // namespace quillane
