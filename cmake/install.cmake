# What `cmake --install` puts under the prefix, and the packages CPack makes of it
# (scripts/package.sh): a Debian package of the native build, a zip of the Windows build.
include(GNUInstallDirs)

if(WIN32)
  # A Windows zip is unpacked anywhere and run in place: the command and its documents side by
  # side.
  install(TARGETS corvendale-auth RUNTIME DESTINATION .)
  install(FILES docs/installed-readme.md DESTINATION . RENAME README.md)
  install(FILES LICENSE DESTINATION .)
  install(FILES docs/record.schema.json DESTINATION .)
  install(FILES examples/caller.mjs DESTINATION examples)
else()
  configure_file(docs/corvendale-auth.1.in "${CMAKE_BINARY_DIR}/docs/corvendale-auth.1" @ONLY)
  install(TARGETS corvendale-auth RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
  install(FILES "${CMAKE_BINARY_DIR}/docs/corvendale-auth.1" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
  # The README of the installed command (the developer README names the tree's scripts and
  # demo, none of them installed), the licence, the record's JSON Schema and the example caller.
  install(FILES docs/installed-readme.md DESTINATION "${CMAKE_INSTALL_DOCDIR}" RENAME README.md)
  install(FILES LICENSE DESTINATION "${CMAKE_INSTALL_DOCDIR}")
  install(FILES docs/record.schema.json DESTINATION "${CMAKE_INSTALL_DOCDIR}")
  install(FILES examples/caller.mjs DESTINATION "${CMAKE_INSTALL_DOCDIR}/examples")
  if(BUILD_TESTING)
    add_test(NAME man_page_renders
             COMMAND bash "${CMAKE_SOURCE_DIR}/docs/man_page_test.sh" "${CMAKE_BINARY_DIR}/docs/corvendale-auth.1")
    set_tests_properties(man_page_renders PROPERTIES SKIP_RETURN_CODE 77)
  endif()
endif()

set(CPACK_PACKAGE_NAME corvendale-auth)
set(CPACK_PACKAGE_VENDOR "The corvendale-auth developers")
set(CPACK_PACKAGE_CONTACT "The corvendale-auth developers <developers@corvendale.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "connect a local project to the Corvendale platform")
set(CPACK_PACKAGE_DESCRIPTION
    "A small command that connects a local project to one environment of the
Corvendale platform by a browser OAuth 2.0 sign-in with PKCE, and keeps the
access token in owner-only files or in the Secret Service. It is run by another
local tool (an editor plug-in, an agent, a script): every run prints exactly
one JSON record on one line and exits 0, 1 or 2.")
set(CPACK_RESOURCE_FILE_LICENSE "${CMAKE_SOURCE_DIR}/LICENSE")
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/;/build[^/]*/;/dist/;/node_modules/")

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "corvendale-auth-${PROJECT_VERSION}-windows-x86_64")
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # dpkg-shlibdeps sees only what the command needs at load time (the C library). libcurl,
  # libcrypto and libsecret are loaded on first use, so the package names them itself; 7.85
  # is the first libcurl with CURLOPT_PROTOCOLS_STR.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= 7.85.0), libssl3, libsecret-1-0")
  # "keyring" storage needs a Secret Service on the user's session bus.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring")
  # The copyright file, the changelog and the compressed man page that Debian's policy asks for.
  set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/debian_files.cmake")
  set(CPACK_CORVENDALE_CHANGELOG "${CMAKE_SOURCE_DIR}/docs/changelog")
  set(CPACK_CORVENDALE_OBJCOPY "${CMAKE_OBJCOPY}")
endif()
include(CPack)
