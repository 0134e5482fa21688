# The hardening of a built command, read from its ELF headers, run by CTest and by
# scripts/package.sh on the packaged command:
#   cmake -DFILE=<the command> -DBUILD_DIR=<its build folder> [-DREADELF=readelf] -P cmake/hardening_test.cmake
# Fails naming every part that is missing: PIE, full RELRO (a read-only segment after relocation,
# every symbol bound at load), a stack that cannot be executed, the stack protector's and the
# fortified calls' references to the C library, and on x86-64 control-flow protection.
if(NOT READELF)
  set(READELF readelf)
endif()
execute_process(COMMAND "${READELF}" -W --file-header --program-headers --dynamic --dyn-syms --notes
                        "${FILE}"
                OUTPUT_VARIABLE elf RESULT_VARIABLE failed ERROR_VARIABLE error)
if(failed)
  message(FATAL_ERROR "${READELF} ${FILE} failed: ${error}")
endif()

set(missing)
macro(require pattern what)
  if(NOT elf MATCHES "${pattern}")
    list(APPEND missing "${what}")
  endif()
endmacro()
require("Type: +DYN " "PIE (the file is no position-independent executable)")
require("\\(FLAGS_1\\)[^\n]* PIE" "PIE (no PIE flag in the dynamic section)")
require("\n +GNU_RELRO " "RELRO (no GNU_RELRO segment)")
require("\\(FLAGS\\)[^\n]*BIND_NOW|\\(FLAGS_1\\)[^\n]* NOW" "BIND_NOW (symbols bound lazily)")
require("\n +GNU_STACK [^\n]* RW  " "a stack that cannot be executed")
require(" __stack_chk_fail(@|\n)" "the stack protector (no reference to __stack_chk_fail)")
require(" __[a-z0-9_]+_chk(@|\n)" "fortified calls (no reference to a __*_chk function)")
# The marks of control-flow protection are put on each object by the compiler; the linker keeps
# them only when every object linked has them, the C library's start files too, and Debian 12's
# have none. So the objects the command is linked from are read instead.
if(elf MATCHES "Machine: +Advanced Micro Devices X86-64")
  file(GLOB_RECURSE objects "${BUILD_DIR}/src/*.a" "${BUILD_DIR}/CMakeFiles/corvendale-auth.dir/*.o")
  set(unmarked)
  foreach(object IN LISTS objects)
    execute_process(COMMAND "${READELF}" -W --notes "${object}" OUTPUT_VARIABLE notes)
    # An archive names each member before its notes; a lone object names none.
    string(REGEX MATCHALL "\nFile: " members "\n${notes}")
    string(REGEX MATCHALL "x86 feature: IBT, SHSTK" marked "${notes}")
    list(LENGTH members members)
    list(LENGTH marked marked)
    if(marked EQUAL 0 OR marked LESS members)
      list(APPEND unmarked "${object}")
    endif()
  endforeach()
  if(NOT objects)
    list(APPEND missing "control-flow protection (no objects under ${BUILD_DIR})")
  elseif(unmarked)
    list(JOIN unmarked ", " unmarked)
    list(APPEND missing "control-flow protection (no IBT and SHSTK marks in ${unmarked})")
  endif()
endif()
if(missing)
  list(JOIN missing "; " missing)
  message(FATAL_ERROR "${FILE} lacks ${missing}")
endif()
