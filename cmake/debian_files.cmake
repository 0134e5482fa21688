# Run by CPack once the package's tree is staged: adds what Debian's policy asks of every
# package beside the installed files (a copyright file and the changelog in the documentation
# folder, the man page compressed) and takes out what it does not want there.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
set(root "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(doc "${root}/share/doc/${CPACK_PACKAGE_NAME}")

file(READ "${CPACK_RESOURCE_FILE_LICENSE}" license)
string(REGEX REPLACE "^MIT License\n\n(Copyright[^\n]*)\n\n" "" terms "${license}")
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" holder "${license}")
set(holder "Copyright: ${CMAKE_MATCH_1}")
string(REGEX REPLACE "\n\n" "\n .\n" terms "${terms}")
string(REGEX REPLACE "\n([^ ])" "\n \\1" terms "${terms}")
file(WRITE "${doc}/copyright"
     "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
     "Upstream-Name: ${CPACK_PACKAGE_NAME}\n\n"
     "Files: *\n"
     "${holder}\n"
     "License: Expat\n"
     " ${terms}")

# The changelog is the project's own (docs/changelog); its latest entry is this version's.
file(STRINGS "${CPACK_CORVENDALE_CHANGELOG}" latest LIMIT_COUNT 1)
if(NOT latest MATCHES "^${CPACK_PACKAGE_NAME} \\(${CPACK_PACKAGE_VERSION}\\) ")
  message(FATAL_ERROR "${CPACK_CORVENDALE_CHANGELOG} begins with \"${latest}\": write the entry of "
                      "${CPACK_PACKAGE_VERSION} first")
endif()
file(COPY_FILE "${CPACK_CORVENDALE_CHANGELOG}" "${doc}/changelog")

# The copyright file carries the licence; a second copy of it is no use to Debian's users.
file(REMOVE "${doc}/LICENSE")
# What strip leaves that a running command never reads: the compilers' version texts.
execute_process(COMMAND "${CPACK_CORVENDALE_OBJCOPY}" --remove-section=.comment
                        "${root}/bin/${CPACK_PACKAGE_NAME}" RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "objcopy ${root}/bin/${CPACK_PACKAGE_NAME} failed")
endif()

foreach(file "${doc}/changelog" "${root}/share/man/man1/${CPACK_PACKAGE_NAME}.1")
  execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip ${file} failed")
  endif()
endforeach()
# Modes that do not follow the packager's umask (under umask 077 the staged directories are 0700
# and the files written here 0600, unreadable once installed): install() gives its files 0644
# and the command 0755; the files written here and every directory are set alike.
file(CHMOD "${doc}/copyright" "${doc}/changelog.gz" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ
     WORLD_READ)
file(CHMOD_RECURSE "${CPACK_TEMPORARY_DIRECTORY}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE
     OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
