# The hardening of a distribution's package build on GNU/Linux, carried by the project's own
# build, so that the command measured by the benchmarks is the command shipped: a strong stack
# protector, the C library's checked variants of the calls whose buffer sizes the compiler knows
# (_FORTIFY_SOURCE), control-flow protection where the processor has it, and the format checks.
# PIE is the compiler's default here; full RELRO and binding at load are linked into the command
# below its target. A packager's own flags come first: a kind of hardening that the flags given
# already name (CFLAGS, CXXFLAGS, or the build type's flags), in either sense, is left to them,
# and a distribution that passes all of its own turns CORVENDALE_HARDENING off.
# cmake/hardening_test.cmake checks the built command (CTest and scripts/package.sh).
if(NOT CORVENDALE_HARDENING OR NOT CMAKE_SYSTEM_NAME STREQUAL "Linux" OR MSVC)
  return()
endif()

include(CheckCCompilerFlag)
include(CheckCSourceCompiles)
string(TOUPPER "${CMAKE_BUILD_TYPE}" corvendale_config)

# _FORTIFY_SOURCE needs optimisation (without it glibc warns, an error under CORVENDALE_WERROR),
# and the sanitizers and fortified calls check the same buffers in ways that do not mix. A
# compiler that fortifies by default (some distributions' does) is left as it is.
set(CMAKE_REQUIRED_FLAGS "${CMAKE_C_FLAGS_${corvendale_config}} -O2")
check_c_source_compiles("#ifndef _FORTIFY_SOURCE\n#error\n#endif\nint main(void) { return 0; }"
                        CORVENDALE_FORTIFIED_ALREADY)
unset(CMAKE_REQUIRED_FLAGS)
check_c_compiler_flag(-fcf-protection CORVENDALE_HAS_CF_PROTECTION)

foreach(lang C CXX)
  set(given " ${CMAKE_${lang}_FLAGS} ${CMAKE_${lang}_FLAGS_${corvendale_config}} ")
  set(flags)
  if(NOT given MATCHES " -f(no-)?stack-protector")
    list(APPEND flags -fstack-protector-strong)
  endif()
  if(CORVENDALE_HAS_CF_PROTECTION AND NOT given MATCHES " -fcf-protection")
    list(APPEND flags -fcf-protection)
  endif()
  if(NOT given MATCHES "format-security")
    list(APPEND flags -Wformat -Wformat-security)
  endif()
  if(NOT CORVENDALE_FORTIFIED_ALREADY AND NOT CORVENDALE_SANITIZE AND NOT CORVENDALE_FUZZ
     AND NOT corvendale_config STREQUAL "DEBUG" AND NOT given MATCHES "_FORTIFY_SOURCE|-O0 ")
    list(APPEND flags -D_FORTIFY_SOURCE=2)
  endif()
  foreach(flag IN LISTS flags)
    add_compile_options($<$<COMPILE_LANGUAGE:${lang}>:${flag}>)
  endforeach()
endforeach()

# The command as built carries every part (with a packager's flags, whatever they gave in its
# place); a sanitizer or fuzzing build and a Debug build are tools, not the shipped command.
if(BUILD_TESTING AND CMAKE_READELF AND NOT CORVENDALE_SANITIZE AND NOT CORVENDALE_FUZZ
   AND NOT corvendale_config STREQUAL "DEBUG")
  add_test(NAME command_is_hardened
           COMMAND ${CMAKE_COMMAND} -DFILE=$<TARGET_FILE:corvendale-auth> -DBUILD_DIR=${CMAKE_BINARY_DIR}
                   -DREADELF=${CMAKE_READELF}
                   -P "${CMAKE_CURRENT_LIST_DIR}/hardening_test.cmake")
endif()
