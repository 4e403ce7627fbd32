# Layer targets. Each module folder is an object library vrx_<folder> whose
# usage requirements come from the layers below it. The combined libraries
# (vrxcore, vrxcore_static) are made of these objects.
#
# A static archive would not notice a call into a higher layer: unresolved
# symbols are only looked for by the final link. So each layer is also
# linked once as a shared library (vrx_<folder>_layercheck, under
# layercheck/ in the build tree, never installed) with -Wl,--no-undefined
# against the check libraries of the layers below it only. A call from a
# layer into one above it (or into a sibling) is an undefined symbol there
# and fails the build. vrxcore and vrxcore_static depend on every check.
#
# The same rule for includes is checked by cmake/CheckLayerIncludes.cmake
# (target vrx_layer_includes), which catches header-only references too.
#
# Set VRX_LAYER_CHECK=OFF to leave both checks out.
option(VRX_LAYER_CHECK "Fail the build on a call into a higher layer" ON)

set(VRX_LAYER_CHECK_OPTIONS -Wl,--no-undefined)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND (VRX_SANITIZE OR VRX_BUILD_FUZZERS))
  # Clang links its sanitizer runtimes into executables only; a shared
  # library resolves them from the shared runtime instead.
  list(APPEND VRX_LAYER_CHECK_OPTIONS -shared-libsan)
endif()

set(VRX_LAYER_CHECKS "")
set(VRX_LAYER_GRAPH "")

# vrx_add_layer(<folder> <lower layer folder>...)
function(vrx_add_layer name)
  file(GLOB src CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${name}/*.cpp)
  add_library(vrx_${name} OBJECT ${src})
  set(checks "")
  set(below "")
  foreach(lower ${ARGN})
    target_link_libraries(vrx_${name} PUBLIC vrx_${lower})
    list(APPEND checks vrx_${lower}_layercheck)
    list(APPEND below ${lower} ${VRX_LAYER_BELOW_${lower}})
  endforeach()
  list(REMOVE_DUPLICATES below)
  set(VRX_LAYER_BELOW_${name} ${below} PARENT_SCOPE)
  string(REPLACE ";" " " words "${name} ${below}")
  string(STRIP "${words}" words)
  set(VRX_LAYER_GRAPH "${VRX_LAYER_GRAPH}${words}\n" PARENT_SCOPE)
  if(NOT VRX_LAYER_CHECK)
    return()
  endif()
  add_library(vrx_${name}_layercheck SHARED $<TARGET_OBJECTS:vrx_${name}>)
  # PUBLIC: every lower layer is named on the link line, as a layer may call
  # any layer below it, not just the next one.
  target_link_libraries(vrx_${name}_layercheck
    PUBLIC ${checks}
    PRIVATE Boost::system Boost::thread Boost::date_time Threads::Threads)
  target_link_options(vrx_${name}_layercheck PRIVATE ${VRX_LAYER_CHECK_OPTIONS})
  set_target_properties(vrx_${name}_layercheck PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/layercheck)
  set(VRX_LAYER_CHECKS ${VRX_LAYER_CHECKS} vrx_${name}_layercheck PARENT_SCOPE)
endfunction()

# After every vrx_add_layer: the include check over all layers.
function(vrx_add_layer_include_check)
  if(NOT VRX_LAYER_CHECK)
    return()
  endif()
  set(graph_file ${PROJECT_BINARY_DIR}/layercheck/layers.txt)
  file(WRITE ${graph_file} "${VRX_LAYER_GRAPH}")
  set(sources "")
  string(REGEX REPLACE " [^\n]*" "" names "${VRX_LAYER_GRAPH}")
  string(REPLACE "\n" ";" names "${names}")
  foreach(layer ${names})
    file(GLOB files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${layer}/*.h ${PROJECT_SOURCE_DIR}/${layer}/*.cpp)
    list(APPEND sources ${files})
  endforeach()
  set(stamp ${PROJECT_BINARY_DIR}/layercheck/includes.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DLAYER_GRAPH=${graph_file} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DSTAMP=${stamp}
            -P ${PROJECT_SOURCE_DIR}/cmake/CheckLayerIncludes.cmake
    DEPENDS ${sources} ${graph_file} ${PROJECT_SOURCE_DIR}/cmake/CheckLayerIncludes.cmake
    COMMENT "Checking that each layer includes only the layers below it"
    VERBATIM)
  add_custom_target(vrx_layer_includes DEPENDS ${stamp})
  set(VRX_LAYER_CHECKS ${VRX_LAYER_CHECKS} vrx_layer_includes PARENT_SCOPE)
endfunction()
