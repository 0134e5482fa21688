# The hardening of a distribution's package build on GNU/Linux, carried by the project's own
# build, so that the command measured by the benchmarks is the command shipped: a strong stack
# protector, the C library's checked variants of the calls whose buffer sizes the compiler knows
# (_FORTIFY_SOURCE), control-flow protection where the processor has it, and the format checks.
# PIE is the compiler's own default on Debian; full RELRO and binding at load are link options of
# the command (CMakeLists.txt). A packager's flags come first: a kind of hardening that the flags
# given (CFLAGS, CXXFLAGS, or the build type's flags) already name, turned on or off, is left to
# them, and a distribution that passes all of its own may turn CORVENDALE_HARDENING off.
# cmake/hardening_test.cmake checks the built command (CTest and scripts/package.sh).
if(NOT CORVENDALE_HARDENING OR NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  return()
endif()

include(CheckCCompilerFlag)
check_c_compiler_flag(-fcf-protection CORVENDALE_HAS_CF_PROTECTION)
string(TOUPPER "${CMAKE_BUILD_TYPE}" corvendale_config)
# _FORTIFY_SOURCE needs optimisation (without it glibc warns, an error under CORVENDALE_WERROR),
# and the sanitizers and fortified calls check the same buffers in ways that do not mix. A
# compiler that fortifies by default (some distributions' does) is left as it is.
execute_process(COMMAND "${CMAKE_C_COMPILER}" -O2 -dM -E -x c /dev/null OUTPUT_VARIABLE predefined)
string(FIND "${predefined}" "#define _FORTIFY_SOURCE " fortified_by_default)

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
  if(fortified_by_default EQUAL -1 AND NOT CORVENDALE_SANITIZE AND NOT CORVENDALE_FUZZ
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
