// Security identifiers and the membership of the user's token: the user is
// in Everyone and Users, and in Administrators when the machine says so.
#include <windows.h>

#include <platform/user_testing.h>

#include <cstring>
#include <vector>

namespace {

// Represents security identifiers as heap records handed out as opaque PSID pointers.
// AllocateAndInitializeSid creates a record and FreeSid deletes it; EqualSid and
// CheckTokenMembership cast the pointer straight back, so a PSID passed in must come from this
// allocator. Membership is decided by comparing with three fixed groups and the machine's
// administrator setting.
struct SidRecord {
  SID_IDENTIFIER_AUTHORITY authority;
  std::vector<DWORD> subAuthorities;
};

bool Is(const SidRecord& sid, BYTE authority, std::initializer_list<DWORD> sub) {
  // The authority is six bytes with the highest first, so a small number sits in the last byte and
  // the other five must be zero.
  return sid.authority.Value[5] == authority && std::memcmp(sid.authority.Value, "\0\0\0\0\0", 5) == 0 &&
         sid.subAuthorities == std::vector<DWORD>(sub);
}

}  // namespace

extern "C" {

BOOL WINAPI AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY pIdentifierAuthority, BYTE nSubAuthorityCount,
                                     DWORD s0, DWORD s1, DWORD s2, DWORD s3, DWORD s4, DWORD s5, DWORD s6, DWORD s7,
                                     PSID* pSid) {
  if (!pIdentifierAuthority || !pSid || nSubAuthorityCount == 0 || nSubAuthorityCount > 8) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const DWORD all[8] = {s0, s1, s2, s3, s4, s5, s6, s7};
  *pSid = new SidRecord{*pIdentifierAuthority, std::vector<DWORD>(all, all + nSubAuthorityCount)};
  return TRUE;
}

PVOID WINAPI FreeSid(PSID pSid) {
  delete static_cast<SidRecord*>(pSid);
  return nullptr;
}

BOOL WINAPI EqualSid(PSID pSid1, PSID pSid2) {
  const auto* a = static_cast<const SidRecord*>(pSid1);
  const auto* b = static_cast<const SidRecord*>(pSid2);
  return a && b && std::memcmp(a->authority.Value, b->authority.Value, 6) == 0 && a->subAuthorities == b->subAuthorities;
}

BOOL WINAPI CheckTokenMembership(HANDLE TokenHandle, PSID SidToCheck, PBOOL IsMember) {
  // A null token means the caller's own user, the one case handled; a given token is refused as
  // unsupported.
  if (!SidToCheck || !IsMember || TokenHandle) {
    SetLastError(TokenHandle ? ERROR_NOT_SUPPORTED : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const SidRecord& sid = *static_cast<const SidRecord*>(SidToCheck);
  // In text form the three are S-1-1-0, S-1-5-32-545 and S-1-5-32-544.
  const bool everyone = Is(sid, 1, {0});
  const bool users = Is(sid, 5, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_USERS});
  const bool admins = Is(sid, 5, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS});
  *IsMember = everyone || users || (admins && Platform::GetSystemDescription().administrator);
  return TRUE;
}

}  // extern "C"
