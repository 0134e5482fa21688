# Run by CPack once the package's tree is staged: adds what Debian's policy asks of every
# package beside the installed files (a copyright file and a changelog in the documentation
# folder, the man page compressed).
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

# The changelog's date is the build's (or SOURCE_DATE_EPOCH's, for a reproducible package).
string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE "${doc}/changelog"
     "${CPACK_PACKAGE_NAME} (${CPACK_PACKAGE_VERSION}) unstable; urgency=medium\n\n"
     "  * Release ${CPACK_PACKAGE_VERSION}.\n\n"
     " -- ${CPACK_PACKAGE_CONTACT}  ${date}\n")

foreach(file "${doc}/changelog" "${root}/share/man/man1/${CPACK_PACKAGE_NAME}.1")
  execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip ${file} failed")
  endif()
endforeach()
