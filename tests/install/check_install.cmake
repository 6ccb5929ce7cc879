# Installs the library into a scratch prefix; checks that it exports the
# public classes and nothing else; builds a consumer project and korvohdr
# against the installed package alone, and runs them.
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# Every exported symbol belongs to a class of include/ (its members, vtable,
# type information and the meta-object moc writes for it) or to a function
# declared there.
file(GLOB library ${prefix}/lib*/libKorvoHDRCore.so)
run(nm -D --defined-only -C ${library})
string(REPLACE "\n" ";" symbols "${output}")
file(GLOB headers ${SOURCE_DIR}/include/*.h)
set(names)
foreach(header ${headers})
  get_filename_component(name ${header} NAME_WE)
  list(APPEND names ${name})
endforeach()
list(JOIN names "|" alternatives)
set(foreign)
foreach(line ${symbols})
  string(REGEX REPLACE "^[0-9a-f]+ . " "" symbol "${line}")
  if(symbol STREQUAL "")
    continue()
  endif()
  # UndefinedBehaviorSanitizer checks calls through function pointers against
  # the type information of the functions' types ("typeinfo for R (Args)"),
  # which the sanitized library carries along.
  if(SANITIZE_FLAGS AND symbol MATCHES "^typeinfo (name )?for [^(]*\\(.*\\)$")
    continue()
  endif()
  if(NOT symbol MATCHES "^(vtable for |typeinfo for |typeinfo name for |non-virtual thunk to )?(${alternatives})(::|$)")
    list(APPEND foreign "${symbol}")
  endif()
endforeach()
if(foreign)
  list(JOIN foreign "\n  " foreign)
  message(FATAL_ERROR "exported beside the public classes:\n  ${foreign}")
endif()

# A sanitized library needs a consumer built the same way: the sanitizer's
# runtime must come first in the program.
run(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/consumer -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=Release -DKORVOHDR_SOURCE_DIR=${SOURCE_DIR}
    -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
    "-DCMAKE_CXX_FLAGS=${SANITIZE_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${SANITIZE_FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/consumer)
set(env ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
    LD_LIBRARY_PATH=${prefix}/lib:${prefix}/lib64)
run(${env} ${WORK_DIR}/consumer/consumer)
file(GLOB korvohdr ${WORK_DIR}/consumer/cli/korvohdr ${WORK_DIR}/consumer/bin/korvohdr)
run(${env} ${korvohdr} generate --size 320x240 --count 3 --seed 4 -o ${WORK_DIR}/bracket)
file(GLOB exposures ${WORK_DIR}/bracket/exposure_*.png)
run(${env} ${korvohdr} merge --align --json -o ${WORK_DIR}/merged.png ${exposures})
if(NOT output MATCHES "\"ok\":true")
  message(FATAL_ERROR "korvohdr built on the installed package did not merge: ${output}")
endif()
message(STATUS "installed package found and used by a consumer and korvohdr")
