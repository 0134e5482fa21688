# The environment table: reads a deployment's tab-separated file (host, environment, client id,
# OAuth server; one row per line, blank lines and lines starting with "#" skipped), refuses a
# file whose rows break the forms below with FATAL_ERROR, and writes the compiled table as a
# C++ header.
#
# Included by src/service/CMakeLists.txt at configure time, or run on its own:
#   cmake -DINPUT=<file.tsv> -DOUTPUT=<header.h> -P environment_table.cmake
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  cmake_minimum_required(VERSION 3.25)
endif()

# A DNS host name in lower case: labels of letters, digits and inner hyphens (at most 63 each,
# 253 in all), separated by single dots; no scheme, port, path or trailing dot.
function(_corvendale_check_host what value)
  string(LENGTH "${value}" length)
  if(length EQUAL 0 OR length GREATER 253)
    message(FATAL_ERROR "${what}: \"${value}\" is no host name of 1 to 253 characters")
  endif()
  if(NOT value MATCHES "^[a-z0-9]([-a-z0-9]*[a-z0-9])?(\\.[a-z0-9]([-a-z0-9]*[a-z0-9])?)*$")
    message(FATAL_ERROR
            "${what}: \"${value}\" is no lower-case DNS host name (no scheme, port, path or trailing dot)")
  endif()
  string(REPLACE "." ";" labels "${value}")
  foreach(label IN LISTS labels)
    string(LENGTH "${label}" n)
    if(n GREATER 63)
      message(FATAL_ERROR "${what}: \"${value}\" has a label longer than 63 characters")
    endif()
  endforeach()
endfunction()

function(corvendale_environment_table input output)
  if(NOT EXISTS "${input}")
    message(FATAL_ERROR "environment table ${input}: no such file")
  endif()
  file(READ "${input}" content)
  # Lists in CMake are ";"-separated; a ";" in the data could only split a row unnoticed.
  if(content MATCHES ";")
    message(FATAL_ERROR "environment table ${input}: the file holds a \";\"")
  endif()
  string(REPLACE "\n" ";" lines "${content}")

  set(rows "")
  set(hosts "")
  set(clients "")
  set(number 0)
  set(count 0)
  foreach(text IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(text STREQUAL "" OR text MATCHES "^#")
      continue()
    endif()
    set(where "environment table ${input}, line ${number}")
    string(REPLACE "\t" ";" fields "${text}")
    list(LENGTH fields n)
    if(NOT n EQUAL 4)
      message(FATAL_ERROR "${where}: ${n} tab-separated fields instead of 4")
    endif()
    list(GET fields 0 host)
    list(GET fields 1 environment)
    list(GET fields 2 client)
    list(GET fields 3 server)

    _corvendale_check_host("${where}: host" "${host}")
    if(NOT environment STREQUAL "test" AND NOT environment STREQUAL "prod")
      message(FATAL_ERROR "${where}: environment \"${environment}\" is neither \"test\" nor \"prod\"")
    endif()
    string(LENGTH "${client}" n)
    if(NOT n EQUAL 32 OR NOT client MATCHES "^[0-9a-f]+$")
      message(FATAL_ERROR "${where}: client id \"${client}\" is not 32 lower-case hexadecimal digits")
    endif()
    if(NOT server MATCHES "^https://")
      message(FATAL_ERROR "${where}: OAuth server \"${server}\" does not start with https://")
    endif()
    string(SUBSTRING "${server}" 8 -1 serverHost)
    _corvendale_check_host("${where}: OAuth server" "${serverHost}")

    if(host IN_LIST hosts)
      message(FATAL_ERROR "${where}: host ${host} appears twice")
    endif()
    if(client IN_LIST clients)
      message(FATAL_ERROR "${where}: client id ${client} appears twice")
    endif()
    list(APPEND hosts "${host}")
    list(APPEND clients "${client}")
    # Every value is now plain ASCII without quotes or backslashes, safe inside a C++ literal.
    string(APPEND rows "    {\"${host}\", \"${environment}\", \"${client}\", \"${server}\"},\n")
    math(EXPR count "${count} + 1")
  endforeach()
  if(NOT count EQUAL 3)
    message(FATAL_ERROR "environment table ${input}: ${count} rows instead of 3")
  endif()

  set(header "// Generated at configure time from the environment table; edit that file instead.
#pragma once

#include <array>
#include <string_view>

namespace corvendale::service::generated {

struct EnvironmentRow {
  std::string_view host;
  std::string_view environment;
  std::string_view clientId;
  std::string_view authServer;
};

inline constexpr std::array<EnvironmentRow, 3> environments{{
${rows}}};

}  // namespace corvendale::service::generated
")
  # Rewritten only when it changes, so that a reconfigure rebuilds nothing needlessly.
  set(old "")
  if(EXISTS "${output}")
    file(READ "${output}" old)
  endif()
  if(NOT old STREQUAL header)
    file(WRITE "${output}" "${header}")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  corvendale_environment_table("${INPUT}" "${OUTPUT}")
endif()
