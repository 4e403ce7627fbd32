# The host program's two parts below its shell, declared as layers above
# the library (cmake/Layers.cmake) so that both layer checks cover them,
# and the include rule of the shell on top. The program (apps/mediahost),
# its tests and the fuzz targets use them.
find_package(PkgConfig REQUIRED)
pkg_check_modules(VRX_FFMPEG REQUIRED IMPORTED_TARGET GLOBAL libavformat libavcodec libavutil
                  libswscale)
pkg_check_modules(VRX_SQLITE REQUIRED IMPORTED_TARGET GLOBAL sqlite3)

include(GNUInstallDirs)

# The catalog: the media folder, the probe of each file (asked of the probe
# helper below), the SQLite index and the criteria it is searched and
# sorted by. Nothing of the library, and no FFmpeg: an indexed, idle host
# keeps none of it resident.
vrx_add_program_layer(vrx_mediacatalog apps/mediahost/catalog
  LIBRARIES PkgConfig::VRX_SQLITE)
# Where the package puts the helper, from the host's folder
# (apps/mediahost/CMakeLists.txt installs both).
set(VRX_MEDIAPROBE_LIBEXECDIR ${CMAKE_INSTALL_LIBEXECDIR}/tessaryn)
file(RELATIVE_PATH VRX_MEDIAPROBE_FROM_BIN ${CMAKE_INSTALL_FULL_BINDIR}
     ${CMAKE_INSTALL_FULL_LIBEXECDIR}/tessaryn)
target_compile_definitions(vrx_mediacatalog PRIVATE
  VRX_MEDIAPROBE_FROM_BIN="${VRX_MEDIAPROBE_FROM_BIN}")

# The probe helper (vrx_mediaprobe): FFmpeg's demuxers, decoders and
# libswscale in a process of their own, started by the catalog while there
# are files to read. It takes the catalog's message format and MediaInfo
# (their sources compiled in, so it links neither SQLite nor the rest).
vrx_add_program_layer(vrx_mediaprobe_main apps/mediahost/probe INCLUDES_ONLY
  LAYERS vrx_mediacatalog)
file(GLOB VRX_MEDIAPROBE_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/apps/mediahost/probe/*.cpp)
add_executable(vrx_mediaprobe ${VRX_MEDIAPROBE_SOURCES}
  ${PROJECT_SOURCE_DIR}/apps/mediahost/catalog/ProbeFields.cpp
  ${PROJECT_SOURCE_DIR}/apps/mediahost/catalog/ProbeMessage.cpp
  ${PROJECT_SOURCE_DIR}/apps/mediahost/catalog/TagText.cpp)
target_include_directories(vrx_mediaprobe PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(vrx_mediaprobe PRIVATE PkgConfig::VRX_FFMPEG)
# Beside the host, where it looks first.
set_target_properties(vrx_mediaprobe PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/apps/mediahost)
# Built wherever the catalog is: the host and the tests start it.
add_dependencies(vrx_mediacatalog vrx_mediaprobe)

# The DLNA device on the catalog: ContentDirectory, ConnectionManager, the
# device folder and its registration, through the library's public API.
# ContentPath.h: DIDL-Lite res URLs are escaped by the same function the
# media endpoint's paths are formed with, so both sides agree byte for byte.
vrx_add_program_layer(vrx_mediadlna apps/mediahost/dlna
  LAYERS vrx_mediacatalog
  LIBRARY dms_streaming cd_discovery cd_control
  HEADERS dms_streaming/ContentPath.h
  LIBRARIES Boost::boost)
# One version everywhere: the package, the device's modelNumber and
# vrx_mediahost --version.
target_compile_definitions(vrx_mediadlna PUBLIC VRX_VERSION="${PROJECT_VERSION}")

# The shell (main, options, interface watcher, terminal text, live
# recorder), built by apps/mediahost/CMakeLists.txt: the two parts, the
# library's start and stop (host_core) and public API, and three headers
# more: ContentPath.h escapes the URLs it prints, RvfSettings.h names the
# live ring (--live), PlatformLog.h takes the library's log (--verbose).
vrx_add_program_layer(vrx_mediahost_shell apps/mediahost INCLUDES_ONLY
  LAYERS vrx_mediacatalog vrx_mediadlna
  LIBRARY host_core dms_streaming
  HEADERS dms_streaming/ContentPath.h dms_streaming/RvfSettings.h utils/PlatformLog.h)
