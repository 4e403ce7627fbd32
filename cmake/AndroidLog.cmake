# Finds the platform's log library for the system log backend:
#   VRX_LIBLOG               what to link
#   VRX_LIBLOG_INCLUDE_DIRS  where <android/log.h> is (empty: the compiler's)
# The NDK has both in its sysroot. On Linux, Debian's port (android-liblog-dev)
# keeps them one folder down: /usr/include/android and
# /usr/lib/<multiarch>/android. Sets VRX_LIBLOG_FOUND.
if(ANDROID)
  set(VRX_LIBLOG log)
  set(VRX_LIBLOG_INCLUDE_DIRS "")
  set(VRX_LIBLOG_FOUND TRUE)
  return()
endif()
find_library(VRX_LIBLOG_LIBRARY log PATH_SUFFIXES android)
find_path(VRX_LIBLOG_INCLUDE_DIR android/log.h PATH_SUFFIXES android)
if(VRX_LIBLOG_LIBRARY AND VRX_LIBLOG_INCLUDE_DIR)
  set(VRX_LIBLOG ${VRX_LIBLOG_LIBRARY})
  set(VRX_LIBLOG_INCLUDE_DIRS ${VRX_LIBLOG_INCLUDE_DIR})
  set(VRX_LIBLOG_FOUND TRUE)
else()
  set(VRX_LIBLOG_FOUND FALSE)
  if(VRX_ANDROID_LOG)
    message(FATAL_ERROR "VRX_ANDROID_LOG needs liblog: install android-liblog-dev "
                        "(scripts/install-deps.sh) or build with the NDK")
  endif()
endif()
