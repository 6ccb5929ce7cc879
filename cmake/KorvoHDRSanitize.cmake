# Sanitizer and fuzzing builds. Every target of the project, the library, the
# programs, the plug-ins and the tests, is built with the same flags, so that
# the sanitizers see the whole process.
#
#   KORVOHDR_SANITIZE=address   AddressSanitizer with UndefinedBehaviorSanitizer;
#                               the first finding stops the program
#   KORVOHDR_SANITIZE=thread    ThreadSanitizer
#   KORVOHDR_FUZZ=ON            libFuzzer targets in fuzz/ (clang only); the
#                               library is instrumented for coverage as well
set(KORVOHDR_SANITIZE "" CACHE STRING "Sanitizers to build with: address or thread (empty: none)")
set_property(CACHE KORVOHDR_SANITIZE PROPERTY STRINGS "" address thread)
option(KORVOHDR_FUZZ "Build the libFuzzer targets (needs clang)" OFF)

set(KORVOHDR_SANITIZE_FLAGS)
if(KORVOHDR_SANITIZE STREQUAL "address")
  set(KORVOHDR_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all)
elseif(KORVOHDR_SANITIZE STREQUAL "thread")
  set(KORVOHDR_SANITIZE_FLAGS -fsanitize=thread)
elseif(NOT KORVOHDR_SANITIZE STREQUAL "")
  message(FATAL_ERROR "KORVOHDR_SANITIZE is 'address', 'thread' or empty, not '${KORVOHDR_SANITIZE}'")
endif()

if(KORVOHDR_FUZZ AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "KORVOHDR_FUZZ needs clang (libFuzzer): configure with CMAKE_CXX_COMPILER=clang++")
endif()

if(KORVOHDR_SANITIZE_FLAGS)
  list(APPEND KORVOHDR_SANITIZE_FLAGS -fno-omit-frame-pointer -g)
  foreach(flag ${KORVOHDR_SANITIZE_FLAGS})
    add_compile_options($<$<COMPILE_LANGUAGE:CXX>:${flag}>)
  endforeach()
  add_link_options(${KORVOHDR_SANITIZE_FLAGS})
  # Tests whose conditions the sanitizers change (an address-space limit
  # leaves no room for ASan's shadow memory) know they run under them.
  add_compile_definitions(KORVOHDR_SANITIZED)
  message(STATUS "KorvoHDR: sanitizers ${KORVOHDR_SANITIZE}")
endif()
if(KORVOHDR_FUZZ)
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-fsanitize=fuzzer-no-link>)
endif()
# One string of the flags, for projects built by the tests (the install consumer).
string(REPLACE ";" " " KORVOHDR_SANITIZE_FLAGS_STRING "${KORVOHDR_SANITIZE_FLAGS}")
