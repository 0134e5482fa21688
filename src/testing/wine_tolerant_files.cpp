/*
 * Reads owners and access lists back from disk, as SDDL text or as a comparable shape, and uses
 * the text to relax two checks of the file system under Wine. Both relaxed calls ask the real file
 * system first and reconsider only a refusal for lack of permission. They then compare the path's
 * descriptor text with the one form that Wine derives from a private Unix mode. Everything here
 * reaches Win32 through UTF-16 paths and holds system-allocated descriptors in owning wrappers.
 */
#include "testing/wine_tolerant_files.h"

// windows.h comes with win32.h, before the headers that build on it.
#include <aclapi.h>
#include <sddl.h>

#include "platform/windows/security.h"

#include <cstdio>

namespace corvendale::testkit {

using platform::WantDirectory;
using platform::windows::Handle;
using platform::windows::Local;

std::wstring wide(const std::string& s) {
  auto w = platform::windows::widen(s);
  return w ? *w : std::wstring();
}

// Either lookup can fail, and both failures give an empty string.
std::wstring userSid() {
  auto user = platform::windows::owner();
  if (!user) return L"";
  auto text = platform::windows::sidText(user->get());
  return text ? *text : L"";
}

std::string contentOf(const std::string& path) {
  Handle h(CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, 0, nullptr));
  std::string out;
  char buffer[4096];
  DWORD got = 0;
  // A successful read of zero bytes marks the end. A file that cannot be opened gives an empty
  // string, just as an empty file does, and a failed read ends the loop with the bytes gathered so
  // far.
  while (h && ReadFile(h.get(), buffer, sizeof buffer, &got, nullptr) && got != 0) {
    out.append(buffer, got);
  }
  return out;
}

std::wstring descriptorText(const std::string& path) {
  Local<PSECURITY_DESCRIPTOR> sd;
  if (GetNamedSecurityInfoW(wide(path).c_str(), SE_FILE_OBJECT,
                            OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, nullptr, nullptr, sd.out()) != ERROR_SUCCESS) {
    return L"";
  }
  Local<wchar_t*> text;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(
          sd.get(), SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
          text.out(), nullptr)) {
    return L"";
  }
  return text.get();
}

DescriptorShape shapeOf(PSECURITY_DESCRIPTOR sd) {
  auto sidString = [](PSID sid) {
    auto text = platform::windows::sidText(sid);
    // The question mark keeps an owner whose SID has no text apart from a descriptor without an
    // owner, whose string stays empty.
    return text ? *text : std::wstring(L"?");
  };
  DescriptorShape out;
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  // The call also succeeds when the descriptor has no owner and then yields a null pointer, hence
  // the second test.
  if (GetSecurityDescriptorOwner(sd, &owner, &defaulted) && owner != nullptr) {
    out.owner = sidString(owner);
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (GetSecurityDescriptorControl(sd, &control, &revision)) {
    out.protectedList = (control & SE_DACL_PROTECTED) != 0;
  }
  BOOL present = FALSE;
  PACL dacl = nullptr;
  if (!GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted) || !present) return out;
  out.hasList = true;
  // A list that is present but null grants everyone full access, while one with no entries grants
  // nothing, so the shape keeps the two apart.
  out.nullList = dacl == nullptr;
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) break;
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    // Entries of other types are still recorded, with mask 0 and no SID, so that an unexpected one
    // makes a comparison fail.
    AccessEntry e{.type = header->AceType, .flags = header->AceFlags};
    // The allowed and denied entries share this layout; others keep no SID here.
    if (header->AceType == ACCESS_ALLOWED_ACE_TYPE || header->AceType == ACCESS_DENIED_ACE_TYPE) {
      const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
      e.mask = allowed->Mask;
      // SidStart is the first word of a SID stored inside the entry itself. It is turned into text
      // here because the pointer lasts only as long as the descriptor.
      e.sid = sidString(const_cast<DWORD*>(&allowed->SidStart));
    }
    out.entries.push_back(std::move(e));
  }
  return out;
}

std::optional<DescriptorShape> shapeOf(const std::string& path) {
  Local<PSECURITY_DESCRIPTOR> sd;
  if (GetNamedSecurityInfoW(wide(path).c_str(), SE_FILE_OBJECT,
                            OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, nullptr, nullptr, sd.out()) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return shapeOf(sd.get());
}

DescriptorShape ownerOnlyShape() {
  std::wstring me = userSid();
  // The entry's flags stay 0, so an inherited entry, or one that passes itself on to children,
  // does not compare equal.
  return {.owner = me,
          .hasList = true,
          .protectedList = true,
          .entries = {{.type = ACCESS_ALLOWED_ACE_TYPE, .mask = FILE_ALL_ACCESS, .sid = me}}};
}

std::string describe(const DescriptorShape& shape) {
  using platform::windows::narrow;
  std::string out = "owner " + (shape.owner.empty() ? std::string("none") : narrow(shape.owner));
  if (!shape.hasList) return out + ", no access list";
  if (shape.nullList) return out + ", a null access list";
  out += shape.protectedList ? ", protected:" : ", not protected:";
  if (shape.entries.empty()) out += " no entry";
  for (const auto& e : shape.entries) {
    // For a shape read from a descriptor the text takes at most 38 characters, as type and flags
    // come from single bytes and the mask has 32 bits.
    char head[64];
    std::snprintf(head, sizeof head, " (type %d flags 0x%02x mask 0x%08lx ", e.type, e.flags,
                  static_cast<unsigned long>(e.mask));
    out += head + narrow(e.sid) + ")";
  }
  return out;
}

bool WineTolerantFiles::wineOwnerOnly(std::string_view path, WantDirectory want) const {
  if (!runningUnderWine()) return false;
  DWORD attributes = GetFileAttributesW(wide(std::string(path)).c_str());
  // The attributes are those of a link itself, not of its target, so a junction or symbolic link
  // is caught here.
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return false;
  }
  bool isDirectory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (isDirectory != (want == WantDirectory::yes)) return false;
  std::wstring me = userSid();
  std::wstring flags = isDirectory ? L"OICI" : L"";
  // The whole text must match, so another owner, an extra entry, a different order or a control
  // flag such as P is refused. An unreadable descriptor gives empty text, which cannot equal a
  // string that starts with O:.
  return descriptorText(std::string(path)) ==
         L"O:" + me + L"D:(A;" + flags + L";FA;;;SY)(A;" + flags + L";FA;;;" + me + L")";
}

Result<void> WineTolerantFiles::secure(std::string_view path, WantDirectory want) {
  auto r = real_.secure(path, want);
  // Success and errors of other kinds pass through unchanged, and the descriptor is looked at only
  // after a refusal.
  if (r || r.error().kind() != ErrorKind::permissionDenied || !wineOwnerOnly(path, want)) return r;
  return {};
}

Result<std::string> WineTolerantFiles::readSecure(std::string_view path, std::size_t limit) {
  auto r = real_.readSecure(path, limit);
  if (r || r.error().kind() != ErrorKind::permissionDenied ||
      !wineOwnerOnly(path, WantDirectory::no)) {
    return r;
  }
  // The refused call returned no content, so the file is read again without checks. The limit
  // therefore has to be applied here: with a limit of 10, a file of 10 bytes passes and one of 11
  // fails.
  std::string content = contentOf(std::string(path));
  if (content.size() > limit)
    return fail(Error::system(ErrorKind::other, std::string(path) + ": too large"));
  return content;
}

}  // namespace corvendale::testkit
