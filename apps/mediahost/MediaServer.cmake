# The DLNA media server parts of the host program, as a library the program,
# its tests and the fuzz targets share. Included from more than one place.
if(NOT TARGET vrx_mediaserver)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(VRX_FFMPEG REQUIRED IMPORTED_TARGET GLOBAL libavformat libavcodec libavutil)
  pkg_check_modules(VRX_SQLITE REQUIRED IMPORTED_TARGET GLOBAL sqlite3)
  set(_ms ${CMAKE_CURRENT_LIST_DIR})
  add_library(vrx_mediaserver STATIC
    ${_ms}/ActionReply.cpp
    ${_ms}/ConnectionManager.cpp
    ${_ms}/ContentDirectory.cpp
    ${_ms}/DeviceFolder.cpp
    ${_ms}/DidlLite.cpp
    ${_ms}/DlnaServer.cpp
    ${_ms}/DlnaProfile.cpp
    ${_ms}/FolderWatcher.cpp
    ${_ms}/IconImage.cpp
    ${_ms}/MediaFolder.cpp
    ${_ms}/MediaIndex.cpp
    ${_ms}/MediaProbe.cpp
    ${_ms}/SearchCriteria.cpp
    ${_ms}/ServiceDescriptions.cpp
    ${_ms}/SortCriteria.cpp
    ${_ms}/SqliteStatement.cpp
    ${_ms}/XmlText.cpp)
  target_include_directories(vrx_mediaserver PUBLIC ${_ms} ${PROJECT_SOURCE_DIR})
  # The library's few core calls are resolved by whoever links it: the host
  # program against the shared library, tests against the static one, never
  # both in one program.
  target_link_libraries(vrx_mediaserver PUBLIC Boost::boost PkgConfig::VRX_FFMPEG PkgConfig::VRX_SQLITE)
endif()
