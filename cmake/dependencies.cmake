# What the build takes from the system, found by CMake rather than by the compiler's default
# include path, so that every route (native, MinGW-w64, MSVC with a package manager) needs no
# include folder made by hand.

if(NOT WIN32)
  # libcurl, libcrypto and libsecret are loaded with dlopen on first use, so that a run that
  # needs none of them loads none: only their headers are used, and nothing is linked. Each
  # becomes an interface target that carries the include folders alone.
  # CURLOPT_PROTOCOLS_STR needs libcurl 7.85.
  find_package(CURL 7.85 REQUIRED)
  add_library(corvendale_curl_headers INTERFACE)
  target_include_directories(corvendale_curl_headers SYSTEM INTERFACE ${CURL_INCLUDE_DIRS})

  find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
  add_library(corvendale_crypto_headers INTERFACE)
  target_include_directories(corvendale_crypto_headers SYSTEM INTERFACE ${OPENSSL_INCLUDE_DIR})

  find_package(PkgConfig REQUIRED)
  pkg_check_modules(CORVENDALE_SECRET REQUIRED libsecret-1)
  add_library(corvendale_secret_headers INTERFACE)
  target_include_directories(corvendale_secret_headers SYSTEM INTERFACE ${CORVENDALE_SECRET_INCLUDE_DIRS})
endif()
