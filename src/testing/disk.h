#pragma once

// What the tests of refusals do to the disk behind the program's back, in each platform's own
// terms: POSIX modes and symbolic links (disk_posix.cpp), Windows access lists, junctions and
// symbolic links (disk_windows.cpp). Each fails the test when the system refuses.

#include <string>
#include <string_view>

namespace corvendale::testkit::disk {

// Writes a file that is the user's alone, as the program makes its own (mode 0600; the
// owner-only descriptor), replacing what was there.
void writeOwnerOnly(const std::string& path, std::string_view bytes);

// Lets others read (and, for a directory, enter) what is at path: mode bits for others; an entry
// for Everyone.
void openToOthers(const std::string& path);

// Lets the user's group read (and enter) what is at path: mode bits for the group; an entry for
// the local Users. False where the system cannot show it (Wine reads group bits as nothing).
bool openToGroup(const std::string& path);

// A symbolic link at link that leads to the file target. False where none can be made (Windows
// without the privilege, Wine).
bool linkToFile(const std::string& link, const std::string& target);

// Whether what is at path is exactly as the program makes its own: mode 0700 for a directory and
// 0600 for a file; the owner-only descriptor (under Wine, the one Wine shows for it).
bool exactlyOwnerOnly(const std::string& path);

// Gives what is at path back to the user alone, as the program makes it (0700 or 0600; the
// owner-only descriptor).
void restoreOwnerOnly(const std::string& path);

// Who may do what with path, in the system's own words (the mode in octal; the descriptor as
// SDDL text), to tell that something was left as it was.
std::string accessOf(const std::string& path);

// A link at link that leads to the directory target: a symbolic link; a junction. False where
// none can be made (Wine).
bool linkToDirectory(const std::string& link, const std::string& target);

// Makes another owner the owner of path (nobody; Administrators). False where the test may not
// (POSIX without root; Windows without elevation; Wine, which shows every owner as the user).
bool giveToAnotherOwner(const std::string& path);

// Adds an entry for another user beside the user's own, read access only (an ACL entry for
// nobody through setfacl; an entry for Guests). False where it cannot be made or shown (no
// setfacl; Wine).
bool addEntryForAnother(const std::string& path);

// A plain directory, made as any program would.
void makeDirectory(const std::string& path);

}  // namespace corvendale::testkit::disk
