// The end-to-end suite's view of the Windows objects the command uses, for the harness (Node)
// that cannot reach them itself, and the launcher that gives the command its USERPROFILE:
//
//   e2e_tools launch ARG...          runs the command named by CORVENDALE_E2E_COMMAND with the
//                                    rest of this command line as it came, USERPROFILE as
//                                    CORVENDALE_E2E_PROFILE says ("set:" and the value,
//                                    "empty" or "unset"), and exits with its status; once the
//                                    command runs, it makes the file CORVENDALE_E2E_STARTED
//                                    names (if any), so the caller knows it was started
//   e2e_tools lock FILE              holds LockFileEx on byte 0 of FILE until standard input
//                                    ends; prints "locked" once it holds it
//   e2e_tools credential get TARGET  the generic credential's blob, as it is
//   e2e_tools credential attributes TARGET
//                                    "name = value" lines: target, username, type, persist
//   e2e_tools credential delete TARGET
//   e2e_tools trust FILE             adds the PEM certificate to the current user's root store
//                                    (under Wine only: on Windows the system asks the user)
//   e2e_tools descriptor PATH        the owner and access list, a line each: "owner SID",
//                                    "protected yes|no", then "entry allow|deny|other flags 0xFF
//                                    mask 0xFFFFFFFF SID" for each entry in order
//   e2e_tools protect PATH           gives PATH the descriptor the command gives what it makes:
//                                    the user as owner, one protected entry for the user
//
// Exit status 0, or 1 with the reason on standard error (a credential that does not exist: 3).
#include <windows.h>
// After windows.h:
#include <aclapi.h>
#include <sddl.h>
#include <wincred.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "testing/root_store_windows.h"

namespace {

std::string narrow(std::wstring_view w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr,
                              nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

int failed(const char* what) {
  std::fprintf(stderr, "e2e_tools: %s failed: error %lu\n", what, GetLastError());
  return 1;
}

void writeOut(std::string_view bytes) {
  DWORD wrote = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()), &wrote,
            nullptr);
}

// The command line after the program's own name and the word "launch", as it came: the
// command must see its arguments exactly as the caller quoted them.
std::wstring argumentsAfterLaunch() {
  std::wstring_view line = GetCommandLineW();
  std::size_t at = 0;
  if (!line.empty() && line[0] == L'"') {
    at = line.find(L'"', 1);
    at = at == std::wstring_view::npos ? line.size() : at + 1;
  } else {
    at = line.find_first_of(L" \t");
    if (at == std::wstring_view::npos) at = line.size();
  }
  at = line.find_first_not_of(L" \t", at);
  if (at == std::wstring_view::npos) return L"";
  at += std::wstring_view(L"launch").size();
  return std::wstring(line.substr(at));
}

int launch() {
  wchar_t command[32768];
  if (GetEnvironmentVariableW(L"CORVENDALE_E2E_COMMAND", command, 32768) == 0) {
    return failed("CORVENDALE_E2E_COMMAND");
  }
  wchar_t profile[32768];
  DWORD n = GetEnvironmentVariableW(L"CORVENDALE_E2E_PROFILE", profile, 32768);
  std::wstring_view how(profile, n);
  if (how == L"unset") {
    SetEnvironmentVariableW(L"USERPROFILE", nullptr);
  } else if (how == L"empty") {
    SetEnvironmentVariableW(L"USERPROFILE", L"");
  } else if (how.starts_with(L"set:")) {
    SetEnvironmentVariableW(L"USERPROFILE", std::wstring(how.substr(4)).c_str());
  } else {
    std::fputs("e2e_tools: CORVENDALE_E2E_PROFILE is neither set:..., empty nor unset\n", stderr);
    return 1;
  }
  wchar_t started[32768];
  DWORD marker = GetEnvironmentVariableW(L"CORVENDALE_E2E_STARTED", started, 32768);
  for (const wchar_t* name :
       {L"CORVENDALE_E2E_PROFILE", L"CORVENDALE_E2E_COMMAND", L"CORVENDALE_E2E_STARTED"}) {
    SetEnvironmentVariableW(name, nullptr);
  }

  std::wstring line = L"\"" + std::wstring(command) + L"\"" + argumentsAfterLaunch();
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  for (HANDLE h : {si.hStdInput, si.hStdOutput, si.hStdError}) {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) {
      SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
  }
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(command, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                      &pi)) {
    return failed("CreateProcessW");
  }
  if (marker != 0) {
    CloseHandle(CreateFileW(started, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  }
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD status = 1;
  GetExitCodeProcess(pi.hProcess, &status);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return static_cast<int>(status);
}

int lock(const wchar_t* path) {
  HANDLE f = CreateFileW(path, GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (f == INVALID_HANDLE_VALUE) return failed("CreateFileW");
  OVERLAPPED at{};
  if (!LockFileEx(f, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    return failed("LockFileEx");
  }
  writeOut("locked\n");
  char buffer[64];
  DWORD got = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) &&
         got != 0) {
  }
  CloseHandle(f);
  return 0;
}

int credential(std::wstring_view what, const wchar_t* target) {
  if (what == L"delete") {
    if (CredDeleteW(target, CRED_TYPE_GENERIC, 0)) return 0;
    return GetLastError() == ERROR_NOT_FOUND ? 3 : failed("CredDeleteW");
  }
  PCREDENTIALW c = nullptr;
  if (!CredReadW(target, CRED_TYPE_GENERIC, 0, &c)) {
    return GetLastError() == ERROR_NOT_FOUND ? 3 : failed("CredReadW");
  }
  std::string out;
  if (what == L"get") {
    out.assign(reinterpret_cast<const char*>(c->CredentialBlob), c->CredentialBlobSize);
  } else {
    const char* persist = c->Persist == CRED_PERSIST_LOCAL_MACHINE ? "local_machine"
                          : c->Persist == CRED_PERSIST_SESSION     ? "session"
                                                                   : "enterprise";
    out = "target = " + narrow(c->TargetName) + "\n" +
          "username = " + narrow(c->UserName != nullptr ? c->UserName : L"") + "\n" +
          "type = " + (c->Type == CRED_TYPE_GENERIC ? "generic" : std::to_string(c->Type)) + "\n" +
          "persist = " + persist + "\n";
  }
  CredFree(c);
  writeOut(out);
  return 0;
}

int trust(const wchar_t* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream pem;
  pem << in.rdbuf();
  if (!corvendale::testkit::trustRootCertificate(pem.str()))
    return failed("trusting the authority");
  return 0;
}

std::string sidString(PSID sid) {
  wchar_t* text = nullptr;
  if (sid == nullptr || !ConvertSidToStringSidW(sid, &text)) return "none";
  std::string out = narrow(text);
  LocalFree(text);
  return out;
}

// The descriptor's structure, never its SDDL text: NTFS marks what it creates as auto-inherited
// ("D:PAI(...)"), and SDDL names some SIDs by an alias.
int descriptor(const wchar_t* path) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  PSID owner = nullptr;
  PACL dacl = nullptr;
  DWORD e = GetNamedSecurityInfoW(path, SE_FILE_OBJECT,
                                  OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                                  nullptr, &dacl, nullptr, &sd);
  if (e != ERROR_SUCCESS) {
    SetLastError(e);
    return failed("GetNamedSecurityInfoW");
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(sd, &control, &revision);
  std::string out = "owner " + sidString(owner) + "\n";
  out += std::string("protected ") + ((control & SE_DACL_PROTECTED) ? "yes" : "no") + "\n";
  if (dacl == nullptr) out += "no access list\n";
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) break;
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    char line[96];
    const char* type = header->AceType == ACCESS_ALLOWED_ACE_TYPE  ? "allow"
                       : header->AceType == ACCESS_DENIED_ACE_TYPE ? "deny"
                                                                   : "other";
    unsigned long mask = 0;
    std::string who = "none";
    if (header->AceType == ACCESS_ALLOWED_ACE_TYPE || header->AceType == ACCESS_DENIED_ACE_TYPE) {
      const auto* entry = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
      mask = entry->Mask;
      who = sidString(const_cast<DWORD*>(&entry->SidStart));
    }
    std::snprintf(line, sizeof line, "entry %s flags 0x%02x mask 0x%08lx ", type,
                  static_cast<unsigned>(header->AceFlags), mask);
    out += line + who + "\n";
  }
  LocalFree(sd);
  writeOut(out);
  return 0;
}

// The TokenUser SID of this process, as SDDL text.
std::wstring userSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return L"";
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::string buffer(size, '\0');
  std::wstring out;
  wchar_t* text = nullptr;
  if (GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
      ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
    out = text;
    LocalFree(text);
  }
  CloseHandle(token);
  return out;
}

int protect(const wchar_t* path) {
  std::wstring me = userSid();
  std::wstring sddl = L"O:" + me + L"D:P(A;;FA;;;" + me + L")";
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (me.empty() || !ConvertStringSecurityDescriptorToSecurityDescriptorW(
                        sddl.c_str(), SDDL_REVISION_1, &sd, nullptr)) {
    return failed("ConvertStringSecurityDescriptorToSecurityDescriptorW");
  }
  PSID owner = nullptr;
  PACL dacl = nullptr;
  BOOL defaulted = FALSE, present = FALSE;
  GetSecurityDescriptorOwner(sd, &owner, &defaulted);
  GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted);
  DWORD e = SetNamedSecurityInfoW(
      const_cast<wchar_t*>(path), SE_FILE_OBJECT,
      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
      owner, nullptr, dacl, nullptr);
  LocalFree(sd);
  if (e != ERROR_SUCCESS) {
    SetLastError(e);
    return failed("SetNamedSecurityInfoW");
  }
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring_view verb = argc > 1 ? argv[1] : L"";
  if (verb == L"launch") return launch();
  if (verb == L"lock" && argc == 3) return lock(argv[2]);
  if (verb == L"credential" && argc == 4) return credential(argv[2], argv[3]);
  if (verb == L"trust" && argc == 3) return trust(argv[2]);
  if (verb == L"descriptor" && argc == 3) return descriptor(argv[2]);
  if (verb == L"protect" && argc == 3) return protect(argv[2]);
  std::fputs(
      "usage: e2e_tools launch ARG... | lock FILE | credential get|attributes|delete "
      "TARGET | trust FILE | descriptor PATH | protect PATH\n",
      stderr);
  return 2;
}
