# The one version, from project(): carried by the command, the Windows resources, the man page
# and the packages.
target_compile_definitions(corvendale-auth PRIVATE CORVENDALE_VERSION="${PROJECT_VERSION}")
# run.cpp alone answers -version with it.
set_property(SOURCE src/front/run.cpp TARGET_DIRECTORY corvendale_front APPEND PROPERTY
             COMPILE_DEFINITIONS CORVENDALE_VERSION="${PROJECT_VERSION}")

if(WIN32)
  # A version block and an application manifest, compiled in by the resource compiler. The
  # manifest is the one of the executable, so MSVC's linker makes none of its own.
  set(CORVENDALE_MANIFEST "${CMAKE_BINARY_DIR}/generated/corvendale-auth.manifest")
  configure_file(src/front/corvendale-auth.manifest.in "${CORVENDALE_MANIFEST}" @ONLY)
  configure_file(src/front/corvendale-auth.rc.in "${CMAKE_BINARY_DIR}/generated/corvendale-auth.rc" @ONLY)
  target_sources(corvendale-auth PRIVATE "${CMAKE_BINARY_DIR}/generated/corvendale-auth.rc")
  if(MSVC)
    target_link_options(corvendale-auth PRIVATE /MANIFEST:NO)
  endif()
endif()

if(BUILD_TESTING)
  add_test(NAME command_carries_its_version
           COMMAND ${CMAKE_COMMAND} -DFILE=$<TARGET_FILE:corvendale-auth>
                   "-DEXPECTED=corvendale-auth ${PROJECT_VERSION}" -P "${CMAKE_CURRENT_LIST_DIR}/version_test.cmake")
endif()
