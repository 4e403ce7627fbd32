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
# Set VRX_LAYER_CHECK=OFF to leave the check libraries out.
option(VRX_LAYER_CHECK "Fail the build on a call into a higher layer" ON)

set(VRX_LAYER_CHECK_OPTIONS -Wl,--no-undefined)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND (VRX_SANITIZE OR VRX_BUILD_FUZZERS))
  # Clang links its sanitizer runtimes into executables only; a shared
  # library resolves them from the shared runtime instead.
  list(APPEND VRX_LAYER_CHECK_OPTIONS -shared-libsan)
endif()

set(VRX_LAYER_CHECKS "")

# vrx_add_layer(<folder> <lower layer folder>...)
function(vrx_add_layer name)
  file(GLOB src CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${name}/*.cpp)
  add_library(vrx_${name} OBJECT ${src})
  set(checks "")
  foreach(lower ${ARGN})
    target_link_libraries(vrx_${name} PUBLIC vrx_${lower})
    list(APPEND checks vrx_${lower}_layercheck)
  endforeach()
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
