# Installs the build tree into a prefix inside it, then configures, builds and runs the consumer
# project (examples/consumer) against that prefix through find_package(Tarnik), and builds and
# runs the same program through pkg-config when pkg-config is there.
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DC_COMPILER=... [-DSANITIZE_FLAGS=...] -P TestInstall.cmake
set(work "${BUILD_DIR}/install-test")
set(prefix "${work}/prefix")
file(REMOVE_RECURSE "${work}")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed (${status}):\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

# The consumer prints the build id and the text it rendered.
function(expect_greeting)
  run(${ARGN})
  if(NOT out MATCHES "Hola, mundo")
    message(FATAL_ERROR "${ARGN} printed: ${out}")
  endif()
endfunction()

run("${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}")
foreach(installed include/tarnik.h bin/tarnik)
  if(NOT EXISTS "${prefix}/${installed}")
    message(FATAL_ERROR "${installed} was not installed")
  endif()
endforeach()

run("${CMAKE_COMMAND}" -S "${SOURCE_DIR}/examples/consumer" -B "${work}/build" "-DCMAKE_PREFIX_PATH=${prefix}"
    "-DCMAKE_C_COMPILER=${C_COMPILER}" "-DCMAKE_C_FLAGS=${SANITIZE_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${SANITIZE_FLAGS}")
run("${CMAKE_COMMAND}" --build "${work}/build")
expect_greeting("${work}/build/consumer")
expect_greeting("${work}/build/consumer_static")

find_program(PKG_CONFIG pkg-config)
if(PKG_CONFIG)
  file(GLOB_RECURSE pc_files "${prefix}/*/tarnik.pc")
  list(GET pc_files 0 pc_file)
  get_filename_component(pc_dir "${pc_file}" DIRECTORY)
  set(ENV{PKG_CONFIG_PATH} "${pc_dir}")
  run("${PKG_CONFIG}" --cflags --libs tarnik)
  string(STRIP "${out}" flags)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  separate_arguments(sanitize UNIX_COMMAND "${SANITIZE_FLAGS}")
  string(REGEX MATCH "-L[^ ]+" libdir_flag "${out}")
  string(SUBSTRING "${libdir_flag}" 2 -1 libdir)
  run("${C_COMPILER}" ${sanitize} "${SOURCE_DIR}/examples/consumer/consumer.c" ${flags} "-Wl,-rpath,${libdir}"
      -o "${work}/consumer_pc")
  expect_greeting("${work}/consumer_pc")
endif()
message(STATUS "the installed package builds and runs its consumer")
