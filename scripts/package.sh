#!/usr/bin/env bash
# Makes the release packages into dist/, both by CPack from the install rules:
# - corvendale-auth_<version>_amd64.deb, from a Release build of the command (build-package/);
# - corvendale-auth-<version>-windows-x86_64.zip, from the Windows cross build
#   (build-windows-release/).
# Then checks each as a user meets it: the package's fields, files and modes, the command's
# hardening, lintian (where installed), the command unpacked from the .deb answering an invalid
# invocation, the zip's contents.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)

# The .deb's command is built as a Debian package build builds it: with the flags of
# dpkg-buildflags, every hardening feature asked for, which the project's own hardening then
# leaves to them (cmake/hardening.cmake).
flags=()
if command -v dpkg-buildflags >/dev/null; then
  export DEB_BUILD_MAINT_OPTIONS=hardening=+all
  cppflags=$(dpkg-buildflags --get CPPFLAGS)
  flags=("-DCMAKE_C_FLAGS=$(dpkg-buildflags --get CFLAGS) $cppflags"
    "-DCMAKE_CXX_FLAGS=$(dpkg-buildflags --get CXXFLAGS) $cppflags"
    "-DCMAKE_EXE_LINKER_FLAGS=$(dpkg-buildflags --get LDFLAGS)")
fi
echo "package: Release build of the command (build-package/)" >&2
cmake -S . -B build-package -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DCORVENDALE_WERROR=ON \
  "${flags[@]}" >/dev/null
cmake --build build-package -j "$jobs" >/dev/null
echo "package: Windows cross build of the command (build-windows-release/)" >&2
bash scripts/build-windows.sh --release >/dev/null

rm -rf dist
staging=$(mktemp -d)
trap 'rm -rf "$staging"' EXIT
# Under the strictest umask, so that the check below shows that no mode in the package follows
# the packager's umask.
(umask 077 && cd build-package && cpack -G DEB -B "$staging/deb") >/dev/null
(cd build-windows-release && cpack -G ZIP -B "$staging/zip") >/dev/null
mkdir -p dist
mv "$staging"/deb/*.deb "$staging"/zip/*.zip dist/
deb=$(ls dist/*.deb)
zip=$(ls dist/*.zip)

fail() { echo "package: $*" >&2; exit 1; }

# The command is loaded with its libraries on demand, so the package must name them.
depends=$(dpkg-deb -f "$deb" Depends)
for p in libc6 libcurl4 libssl3 libsecret-1-0; do
  [[ ", $depends," == *", $p "* || ", $depends," == *", $p,"* ]] || fail "$deb: Depends lacks $p ($depends)"
done
unpacked="$staging/unpacked"
dpkg-deb -x "$deb" "$unpacked"
doc=usr/share/doc/corvendale-auth
for f in usr/bin/corvendale-auth usr/share/man/man1/corvendale-auth.1.gz "$doc/README.md" \
  "$doc/examples/caller.mjs" "$doc/record.schema.json" "$doc/copyright" "$doc/changelog.gz"; do
  [ -f "$unpacked/$f" ] || fail "$deb lacks /$f"
done
cmp -s docs/installed-readme.md "$unpacked/$doc/README.md" ||
  fail "$deb: /$doc/README.md is not the README of the installed command (docs/installed-readme.md)"
[ ! -e "$unpacked/$doc/LICENSE" ] || fail "$deb ships the licence twice: /$doc/LICENSE beside the copyright file"
changelog=$(dpkg-parsechangelog -l "$unpacked/$doc/changelog.gz" -S Version)
[ "$changelog" = "$(dpkg-deb -f "$deb" Version)" ] ||
  fail "$deb: the changelog's latest entry is $changelog, the package $(dpkg-deb -f "$deb" Version)"
# Whatever the umask it was built under: directories 0755, the command 0755, every other file
# 0644, all of them root's.
modes=$(dpkg-deb --fsys-tarfile "$deb" | tar -tv | awk '
  $2 != "root/root" { print "owner " $2 ": " $6; next }
  $6 == "./usr/bin/corvendale-auth" { if ($1 != "-rwxr-xr-x") print $1 ": " $6; next }
  /^d/ { if ($1 != "drwxr-xr-x") print $1 ": " $6; next }
  $1 != "-rw-r--r--" { print $1 ": " $6 }')
[ -z "$modes" ] || fail "$deb: modes that are not Debian's: $(tr '\n' ';' <<<"$modes")"
# PIE, full RELRO, the stack protector and fortified calls in the command as packaged; the
# control-flow marks in the objects it was linked from.
cmake -DFILE="$unpacked/usr/bin/corvendale-auth" -DBUILD_DIR=build-package -P cmake/hardening_test.cmake ||
  fail "$deb: the command is not hardened"
if readelf -S "$unpacked/usr/bin/corvendale-auth" | grep -q -e '\.symtab' -e '\.debug_'; then
  fail "$deb: the command is not stripped"
fi
grep -qa "corvendale-auth $(dpkg-deb -f "$deb" Version)" "$unpacked/usr/bin/corvendale-auth" ||
  fail "$deb: the command does not carry the package's version"
status=0
line=$(HOME="$staging" "$unpacked/usr/bin/corvendale-auth" -help) || status=$?
[ "$line" = '{"status":"invalid_arguments"}' ] && [ "$status" = 2 ] ||
  fail "$deb: corvendale-auth -help answered '$line' with exit status $status"
if command -v lintian >/dev/null; then
  # As root (CI) lintian says so on stderr; that is no finding of the package. Errors and
  # warnings fail, and so do the hardening tags, which lintian reports as information.
  findings=$(lintian --display-info --fail-on error,warning "$deb" 2> >(grep -v '^running with root privileges' >&2)) ||
    fail "$deb: lintian reports errors or warnings: $findings"
  [ -z "$findings" ] || echo "$findings" >&2
  if grep -E ' (hardening-[a-z-]+|non-standard-(dir|file)-perm) ' <<<"$findings" >/dev/null; then
    fail "$deb: lintian finds the command not hardened or modes not Debian's"
  fi
else
  echo "package: lintian is not installed; the .deb was not linted" >&2
fi

listing=$(cmake -E tar tf "$zip")
top="$(basename "$zip" .zip)"
for f in corvendale-auth.exe README.md LICENSE record.schema.json examples/caller.mjs; do
  grep -qx "$top/$f" <<<"$listing" || fail "$zip lacks $top/$f"
done

# The exe's resources as Windows shows them: the version block and the manifest.
cmake -E chdir "$staging" cmake -E tar xf "$root/$zip"
cmp -s docs/installed-readme.md "$staging/$top/README.md" ||
  fail "$zip: README.md is not the README of the installed command (docs/installed-readme.md)"
version=$(dpkg-deb -f "$deb" Version)
resources=$(x86_64-w64-mingw32-windres -i "$staging/$top/corvendale-auth.exe" -J coff -O rc)
for want in "FILEVERSION ${version//./, }, 0" "\"ProductName\", \"corvendale-auth\"" \
  "\"FileVersion\", \"$version\"" "\"OriginalFilename\", \"corvendale-auth.exe\"" \
  '8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a' '>true</longPathAware>'; do
  grep -qF -- "$want" <<<"$resources" || fail "$zip: the exe's resources lack $want"
done
if x86_64-w64-mingw32-objdump -h "$staging/$top/corvendale-auth.exe" | grep -q '\.debug_'; then
  fail "$zip: the exe is not stripped"
fi

echo "package: $deb, $zip" >&2
