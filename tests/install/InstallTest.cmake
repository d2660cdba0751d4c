# Installs the built tree into a temporary prefix, then builds and runs a C client against
# it through the CMake package and through pkg-config, and checks that the shared library
# exports only the `vorna*` entry points. The prefix goes away whatever the outcome.
#
# Arguments: BUILD_DIR, SOURCE_DIR, WORK_DIR, LIB_DIR (relative to the prefix), C_COMPILER, CXX_COMPILER, GENERATOR, and
# SANITIZE_FLAGS (empty unless the tree is built with the sanitizers, whose runtime the
# client must then link too).
cmake_minimum_required(VERSION 3.25)

set(prefix ${WORK_DIR}/prefix)
set(program ${SOURCE_DIR}/examples/red.cg)
set(failure "")
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

# Runs a command; a failure is kept with its output and ends the steps that follow.
macro(step)
  if(failure STREQUAL "")
    string(REPLACE ";" " " command "${ARGN}")
    message(STATUS "${command}")
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output
      ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
      set(failure "${command}\nexited with ${result}:\n${output}")
    endif()
  endif()
endmacro()

step(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# The CMake package: both libraries, through Vorna::vorna and Vorna::vorna_static.
step(${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/install/consumer -B ${WORK_DIR}/consumer
  -G ${GENERATOR} -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
  "-DCMAKE_C_FLAGS=${SANITIZE_FLAGS}" "-DCMAKE_CXX_FLAGS=${SANITIZE_FLAGS}"
  "-DCMAKE_EXE_LINKER_FLAGS=${SANITIZE_FLAGS}")
step(${CMAKE_COMMAND} --build ${WORK_DIR}/consumer)
step(${WORK_DIR}/consumer/consumer_shared ${program})
step(${WORK_DIR}/consumer/consumer_static ${program})

# pkg-config, with only the temporary prefix on its path.
find_program(PKG_CONFIG pkg-config)
if(failure STREQUAL "" AND NOT PKG_CONFIG)
  set(failure "pkg-config is not installed")
endif()
set(ENV{PKG_CONFIG_LIBDIR} "")
if(failure STREQUAL "")
  set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIB_DIR}/pkgconfig)
  foreach(query cflags libs libdir)
    set(option --${query})
    if(query STREQUAL "libdir")
      set(option --variable=libdir)
    endif()
    execute_process(COMMAND ${PKG_CONFIG} ${option} vorna RESULT_VARIABLE result
      OUTPUT_VARIABLE pc_${query} OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT result EQUAL 0)
      set(failure "pkg-config --${query} vorna exited with ${result}")
    endif()
  endforeach()
endif()
separate_arguments(pc_cflags UNIX_COMMAND "${pc_cflags}")
separate_arguments(pc_libs UNIX_COMMAND "${pc_libs}")
separate_arguments(sanitize UNIX_COMMAND "${SANITIZE_FLAGS}")
step(${C_COMPILER} -std=c99 -Wall -Wextra -Werror ${sanitize} ${pc_cflags}
  ${SOURCE_DIR}/tests/install/consumer/Consumer.c -o ${WORK_DIR}/consumer_pkgconfig
  ${pc_libs} -Wl,-rpath,${pc_libdir})
step(${WORK_DIR}/consumer_pkgconfig ${program})

# The shared library's dynamic symbols: the entry points and nothing else.
if(failure STREQUAL "")
  execute_process(COMMAND nm -D --defined-only ${prefix}/${LIB_DIR}/libvorna.so RESULT_VARIABLE result
    OUTPUT_VARIABLE symbols ERROR_VARIABLE errors)
  string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
  set(foreign "")
  foreach(line ${lines})
    if(NOT line MATCHES " vorna[A-Za-z0-9_]*$")
      string(APPEND foreign "${line}\n")
    endif()
  endforeach()
  if(NOT result EQUAL 0)
    set(failure "nm exited with ${result}: ${errors}")
  elseif(NOT symbols MATCHES " vornaCompileProgram\n")
    set(failure "libvorna.so does not export vornaCompileProgram:\n${symbols}")
  elseif(NOT foreign STREQUAL "")
    set(failure "libvorna.so exports more than the vorna* entry points:\n${foreign}")
  endif()
endif()

file(REMOVE_RECURSE ${WORK_DIR})
if(NOT failure STREQUAL "")
  message(FATAL_ERROR "${failure}")
endif()
