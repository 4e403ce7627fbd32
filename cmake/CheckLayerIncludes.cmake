# Run by the build (cmake -P): fails when a source of a layer includes a
# header of a layer that is not below it. The link check in Layers.cmake
# cannot see a header-only reference, such as a record or an inline call.
#   -DLAYER_GRAPH=<file>  lines "<layer> <allowed layer>..."
#   -DSOURCE_DIR=<dir>   the source tree
#   -DSTAMP=<file>       touched on success
cmake_minimum_required(VERSION 3.16)
file(STRINGS ${LAYER_GRAPH} graph_lines)
set(layers "")
foreach(entry ${graph_lines})
  string(REPLACE " " ";" words "${entry}")
  list(GET words 0 layer)
  list(APPEND layers ${layer})
endforeach()
set(failed OFF)
foreach(entry ${graph_lines})
  string(REPLACE " " ";" allowed "${entry}")
  list(GET allowed 0 layer)
  file(GLOB files ${SOURCE_DIR}/${layer}/*.h ${SOURCE_DIR}/${layer}/*.cpp)
  foreach(f ${files})
    file(STRINGS ${f} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[A-Za-z_]+/")
    foreach(line ${includes})
      string(REGEX REPLACE "^[^\"]*\"([A-Za-z_]+)/.*$" "\\1" target "${line}")
      if(target IN_LIST layers AND NOT target IN_LIST allowed)
        file(RELATIVE_PATH rel ${SOURCE_DIR} ${f})
        message(SEND_ERROR "${rel}: layer ${layer} includes ${target}/, which is not below it")
        set(failed ON)
      endif()
    endforeach()
  endforeach()
endforeach()
if(NOT failed)
  file(TOUCH ${STAMP})
endif()
