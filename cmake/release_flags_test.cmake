# The Release flags a packager gives are the ones the build uses, -O3 included; only a first
# configuration without any takes the project's -O2 in place of CMake's default:
#   cmake -DSOURCE_DIR=<the project> -DWORK_DIR=<a scratch folder> -DC=<cc> -DCXX=<c++> -P cmake/release_flags_test.cmake
# Fails naming each configuration whose cached flags differ from what it should have.
set(failures)
function(configure name want)
  set(dir "${WORK_DIR}/${name}")
  file(REMOVE_RECURSE "${dir}")
  set(common -S "${SOURCE_DIR}" -B "${dir}" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
             -DCMAKE_C_COMPILER=${C} -DCMAKE_CXX_COMPILER=${CXX})
  # Each further argument is one configuration in turn: "plain", or the flags it is given.
  foreach(args IN LISTS ARGN)
    if(args STREQUAL "plain")
      set(args)
    endif()
    separate_arguments(args UNIX_COMMAND "${args}")
    execute_process(COMMAND "${CMAKE_COMMAND}" ${common} ${args} RESULT_VARIABLE failed
                    OUTPUT_QUIET ERROR_VARIABLE error)
    if(failed)
      message(FATAL_ERROR "configuring ${name} failed: ${error}")
    endif()
  endforeach()
  file(STRINGS "${dir}/CMakeCache.txt" got REGEX "^CMAKE_(C|CXX)_FLAGS_RELEASE:")
  if(NOT got STREQUAL want)
    set(failures "${failures}\n  ${name}: ${got}, not ${want}" PARENT_SCOPE)
  endif()
  file(REMOVE_RECURSE "${dir}")
endfunction()

set(o2 "CMAKE_CXX_FLAGS_RELEASE:STRING=-O2 -DNDEBUG;CMAKE_C_FLAGS_RELEASE:STRING=-O2 -DNDEBUG")
set(o3 "CMAKE_CXX_FLAGS_RELEASE:STRING=-O3 -DNDEBUG;CMAKE_C_FLAGS_RELEASE:STRING=-O3 -DNDEBUG")
set(given "-DCMAKE_CXX_FLAGS_RELEASE=-O3\\ -DNDEBUG -DCMAKE_C_FLAGS_RELEASE=-O3\\ -DNDEBUG")
configure(none "${o2}" plain)
configure(given "${o3}" "${given}")
configure(given-then-again "${o3}" "${given}" plain)
if(failures)
  message(FATAL_ERROR "Release flags not as given:${failures}")
endif()
