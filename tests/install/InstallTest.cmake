# One step of the install check, chosen by STEP:
# - install: installs the built tree into a temporary prefix;
# - cmake-package: builds and runs a C client through the CMake package, both libraries;
# - pkg-config: builds and runs the same client through pkg-config;
# - exports: checks that the shared library exports only the `vorna*` entry points;
# - clean: removes the prefix and everything built against it.
# The steps are separate tests so that the clients build side by side and each stays short;
# the test list makes install come first and clean last.
#
# Arguments: STEP, BUILD_DIR, SOURCE_DIR, WORK_DIR, LIB_DIR (relative to the prefix),
# C_COMPILER, CXX_COMPILER, C_COMPILER_ID, C_COMPILER_VERSION, CXX_COMPILER_ID,
# CXX_COMPILER_VERSION, HAVE_LIBC_PTHREAD (the tree's answers), GENERATOR, SANITIZE_FLAGS and
# SANITIZE_LINK_FLAGS (empty unless the tree is built with the sanitizers, whose runtime the
# client must then link too).
cmake_minimum_required(VERSION 3.25)

set(prefix ${WORK_DIR}/prefix)
set(program ${SOURCE_DIR}/examples/red.cg)
set(failure "")
if(NOT STEP MATCHES "^(install|cmake-package|pkg-config|exports|clean)$")
  message(FATAL_ERROR "unknown install step '${STEP}'")
endif()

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

if(STEP STREQUAL "install")
  file(REMOVE_RECURSE ${WORK_DIR})
  file(MAKE_DIRECTORY ${WORK_DIR})
  step(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
elseif(NOT STEP STREQUAL "clean" AND NOT EXISTS ${prefix})
  message(FATAL_ERROR "nothing is installed in ${prefix}: the install step did not run")
endif()

# The CMake package: both libraries, through Vorna::vorna and Vorna::vorna_static. The
# client uses the compilers the tree was built with. Where the tree found threads in the C
# library, the client is handed what the tree already knows about its compilers and threads,
# so that its project skips the checks that are most of a configure's time; anywhere else it
# runs them all.
if(STEP STREQUAL "cmake-package")
  set(known_facts "")
  if(HAVE_LIBC_PTHREAD)
    set(known_facts -DCMAKE_HAVE_LIBC_PTHREAD=ON
      -DCMAKE_C_COMPILER_ID_RUN=ON -DCMAKE_C_COMPILER_ID=${C_COMPILER_ID}
      -DCMAKE_C_COMPILER_VERSION=${C_COMPILER_VERSION} -DCMAKE_C_COMPILER_FORCED=ON
      -DCMAKE_CXX_COMPILER_ID_RUN=ON -DCMAKE_CXX_COMPILER_ID=${CXX_COMPILER_ID}
      -DCMAKE_CXX_COMPILER_VERSION=${CXX_COMPILER_VERSION} -DCMAKE_CXX_COMPILER_FORCED=ON)
  endif()
  step(${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/install/consumer -B ${WORK_DIR}/consumer
    -G ${GENERATOR} -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER} ${known_facts}
    "-DCMAKE_C_FLAGS=${SANITIZE_FLAGS}" "-DCMAKE_CXX_FLAGS=${SANITIZE_FLAGS}"
    "-DCMAKE_EXE_LINKER_FLAGS=${SANITIZE_FLAGS} ${SANITIZE_LINK_FLAGS}")
  step(${CMAKE_COMMAND} --build ${WORK_DIR}/consumer)
  step(${WORK_DIR}/consumer/consumer_shared ${program})
  step(${WORK_DIR}/consumer/consumer_static ${program})
endif()

# pkg-config, with only the temporary prefix on its path.
if(STEP STREQUAL "pkg-config")
  find_program(PKG_CONFIG pkg-config)
  if(NOT PKG_CONFIG)
    set(failure "pkg-config is not installed")
  endif()
  set(ENV{PKG_CONFIG_LIBDIR} "")
endif()
if(STEP STREQUAL "pkg-config" AND failure STREQUAL "")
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
if(STEP STREQUAL "pkg-config")
  separate_arguments(pc_cflags UNIX_COMMAND "${pc_cflags}")
  separate_arguments(pc_libs UNIX_COMMAND "${pc_libs}")
  separate_arguments(sanitize UNIX_COMMAND "${SANITIZE_FLAGS}")
  separate_arguments(sanitize_link UNIX_COMMAND "${SANITIZE_LINK_FLAGS}")
  step(${C_COMPILER} -std=c99 -Wall -Wextra -Werror ${sanitize} ${pc_cflags}
    ${SOURCE_DIR}/tests/install/consumer/Consumer.c -o ${WORK_DIR}/consumer_pkgconfig
    ${pc_libs} ${sanitize_link} -Wl,-rpath,${pc_libdir})
  step(${WORK_DIR}/consumer_pkgconfig ${program})
endif()

# The shared library's dynamic symbols: the entry points and nothing else.
if(STEP STREQUAL "exports" AND failure STREQUAL "")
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

if(STEP STREQUAL "clean")
  file(REMOVE_RECURSE ${WORK_DIR})
endif()
if(NOT failure STREQUAL "")
  message(FATAL_ERROR "${failure}")
endif()
