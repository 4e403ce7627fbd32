# Layer targets. Each module folder is an object library vrx_<folder> whose
# usage requirements come from the layers below it. The combined libraries
# (vrxcore, vrxcore_static) are made of these objects.
#
# A static archive would not notice a call into a higher layer: unresolved
# symbols are only looked for by the final link. So each layer is also
# linked once as a shared library (vrx_<folder>_layercheck, under
# layercheck/ in the build tree, never installed) with -Wl,--no-undefined
# from its own objects and those of the layers below it only. A call from
# a layer into one above it (or into a sibling) is an undefined symbol
# there and fails the build. vrxcore and vrxcore_static depend on every
# check. The objects, not the lower check libraries, because the layers
# are compiled with hidden visibility: a check library exports only the
# API (VRX_API), while layers may call each other's internals.
#
# The same rule for includes is checked by cmake/CheckLayerIncludes.cmake
# (target vrx_layer_includes), which catches header-only references too.
#
# Parts of a program above the library (vrx_add_program_layer) are checked
# the same way, with a narrower include rule: only the library's *Api.h
# headers, and the few others their declaration names.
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

# Called by the two functions below, in their scope: adds the line
# "<folder> <allowed>..." to the include graph, and links the objects of
# <target> once more as <target>_layercheck against the lower layers'
# check libraries <checks> and the outside <libraries> only.
# <objects> are further objects linked in (the lower layers' of a layer).
macro(_vrx_layer_checks target folder allowed checks libraries objects)
  string(REPLACE ";" " " words "${folder} ${allowed}")
  string(STRIP "${words}" words)
  set(VRX_LAYER_GRAPH "${VRX_LAYER_GRAPH}${words}\n" PARENT_SCOPE)
  if(VRX_LAYER_CHECK)
    add_library(${target}_layercheck SHARED $<TARGET_OBJECTS:${target}> ${objects})
    # PUBLIC: every lower layer is named on the link line, as a layer may
    # call any layer below it, not just the next one.
    target_link_libraries(${target}_layercheck PUBLIC ${checks} PRIVATE ${libraries})
    target_link_options(${target}_layercheck PRIVATE ${VRX_LAYER_CHECK_OPTIONS})
    set_target_properties(${target}_layercheck PROPERTIES
      LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/layercheck)
    set(VRX_LAYER_CHECKS ${VRX_LAYER_CHECKS} ${target}_layercheck PARENT_SCOPE)
  endif()
endmacro()

# vrx_add_layer(<folder> <lower layer folder>...)
function(vrx_add_layer name)
  file(GLOB src CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${name}/*.cpp)
  add_library(vrx_${name} OBJECT ${src})
  # Only what the public headers mark VRX_API (utils/Export.h) leaves the
  # shared library; Boost's and the standard library's code stays inside.
  set_target_properties(vrx_${name} PROPERTIES
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  set(below "")
  foreach(lower ${ARGN})
    target_link_libraries(vrx_${name} PUBLIC vrx_${lower})
    list(APPEND below ${lower} ${VRX_LAYER_BELOW_${lower}})
  endforeach()
  list(REMOVE_DUPLICATES below)
  set(objects "")
  foreach(lower ${below})
    list(APPEND objects $<TARGET_OBJECTS:vrx_${lower}>)
  endforeach()
  set(VRX_LAYER_BELOW_${name} ${below} PARENT_SCOPE)
  _vrx_layer_checks(vrx_${name} ${name} "${below}" ""
    "Boost::system;Boost::thread;Boost::date_time;Threads::Threads" "${objects}")
endfunction()

# vrx_add_program_layer(<target> <folder>
#     [LAYERS <program layer target>...]  all headers of these may be included
#     [LIBRARY <library layer>...]         only the *Api.h headers of these and
#                                          of the layers below them
#     [HEADERS <header>...]                further library headers allowed
#     [LIBRARIES <library>...])            outside libraries it links
# A part of a program above the library, as a static library <target> of
# the sources in <folder>. Its calls into the library are resolved by the
# program that links it (against vrxcore, or vrxcore_static in the tests),
# so it links no layer itself; its check library links the lower checks.
#
# With INCLUDES_ONLY only the include rule is recorded (<target> names it
# for LAYERS of others): for a program's own folder, whose sources its
# executable builds and links.
function(vrx_add_program_layer target folder)
  cmake_parse_arguments(arg "INCLUDES_ONLY" "" "LAYERS;LIBRARY;HEADERS;LIBRARIES" ${ARGN})
  if(NOT arg_INCLUDES_ONLY)
    file(GLOB src CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.cpp)
    add_library(${target} STATIC ${src})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${arg_LAYERS} ${arg_LIBRARIES})
  endif()
  set(allowed "")
  set(checks "")
  foreach(lower ${arg_LAYERS})
    list(APPEND allowed ${VRX_LAYER_FOLDER_${lower}} ${VRX_LAYER_ALLOWED_${lower}})
    list(APPEND checks ${lower}_layercheck)
  endforeach()
  foreach(lower ${arg_LIBRARY})
    foreach(l ${lower} ${VRX_LAYER_BELOW_${lower}})
      list(APPEND allowed ${l}/*Api.h)
    endforeach()
    list(APPEND checks vrx_${lower}_layercheck)
  endforeach()
  list(APPEND allowed ${arg_HEADERS})
  list(REMOVE_DUPLICATES allowed)
  set(VRX_LAYER_FOLDER_${target} ${folder} PARENT_SCOPE)
  set(VRX_LAYER_ALLOWED_${target} ${allowed} PARENT_SCOPE)
  if(arg_INCLUDES_ONLY)
    string(REPLACE ";" " " words "${folder} ${allowed}")
    set(VRX_LAYER_GRAPH "${VRX_LAYER_GRAPH}${words}\n" PARENT_SCOPE)
  else()
    _vrx_layer_checks(${target} ${folder} "${allowed}" "${checks}" "${arg_LIBRARIES}" "")
  endif()
endfunction()

# After every vrx_add_layer and vrx_add_program_layer: the include check
# over all layers.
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
