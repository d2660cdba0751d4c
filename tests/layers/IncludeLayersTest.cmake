# Fails when a file under src/ includes a header of a folder that stands above its own, or
# when a folder of src/ is missing from the order below.
#
# Arguments: SOURCE_DIR.
cmake_minimum_required(VERSION 3.25)

# The folders of src/ in the order they stand, lowest first: a file may include headers of
# its own folder and of the folders before it. The back end's stages follow the order they
# run in, each standing on the ones before; the driver and the exported interface sit on
# top of everything.
set(layers
  platform support
  diagnostics source preprocessor frontend
  ir irgen analysis passes nodes target targetpasses
  machine codegen machineopt vector regalloc encoder
  driver interface)

set(src ${SOURCE_DIR}/src)
set(failures "")
file(GLOB folders LIST_DIRECTORIES true RELATIVE ${src} ${src}/*)
foreach(folder ${folders})
  if(IS_DIRECTORY ${src}/${folder} AND NOT folder IN_LIST layers)
    string(APPEND failures "src/${folder} is in no layer: add it to the order\n")
  endif()
endforeach()

file(GLOB_RECURSE files RELATIVE ${src} ${src}/*.h ${src}/*.cpp ${src}/*.def ${src}/*.inc)
foreach(file ${files})
  string(REGEX MATCH "^[^/]+" folder "${file}")
  list(FIND layers "${folder}" rank)
  if(rank EQUAL -1)
    continue()
  endif()
  file(STRINGS ${src}/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"/]+/")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"/]+)/.*" "\\1" target "${line}")
    list(FIND layers "${target}" targetRank)
    # Headers from outside src/ (the public vorna/ header) stand below every layer.
    if(targetRank GREATER rank)
      string(STRIP "${line}" line)
      string(APPEND failures "src/${file}: ${line}: ${folder}/ stands below ${target}/\n")
    endif()
  endforeach()
endforeach()

if(NOT failures STREQUAL "")
  message(FATAL_ERROR "Includes that point up the layers:\n${failures}")
endif()
list(LENGTH files count)
message(STATUS "${count} files include only their own layer and the ones below")
