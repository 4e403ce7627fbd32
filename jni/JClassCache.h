#ifndef VRX_JNI_JCLASSCACHE_H
#define VRX_JNI_JCLASSCACHE_H

#include <jni.h>
#include "utils/Export.h"

// The host classes the bridge uses, looked up once by the load hook (on a
// thread of the host's class loader: FindClass on a native thread would
// only see the system classes) and kept as global references.
namespace Tessaryn {

constexpr const char* kNativeApiClass = "com/zel/android/tessaryn/dms/DMSStreamingNativeAPI";
constexpr const char* kDmsItemClass = "com/zel/android/tessaryn/dms/DMSItem";
constexpr const char* kPortIdClass = "com/zel/android/tessaryn/dms/PortID";
constexpr const char* kDmsStreamingClass = "com/zel/android/tessaryn/dms/DmsStreaming";

// FindClass failed for one of the host classes.
constexpr int kClassNotFound = -2005;

// The process's virtual machine, set by JNI_OnLoad.
VRX_API extern JavaVM* g_jvm;

// Looks up the four classes in order; 0, or -2005 at the first missing one
// (its NoClassDefFoundError stays pending, so the host learns which).
VRX_API int InitializeJClassArray(JNIEnv* env);
// The cached global reference of `name` (exact match), or null.
VRX_API jclass GetJClass(char const* name);
// Deletes every cached reference and clears the entries.
VRX_API void DeleteClass(JNIEnv* env);

}  // namespace Tessaryn

#endif
