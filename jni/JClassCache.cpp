#include "jni/JClassCache.h"

#include <cstring>

namespace Tessaryn {

JavaVM* g_jvm = nullptr;

namespace {

struct JClassEntry {
    const char* name;
    jclass clazz;  // global reference, or null until loaded
};

// Written by the load and unload hooks only; read by the callbacks.
JClassEntry g_classes[] = {
    {kNativeApiClass, nullptr},
    {kDmsItemClass, nullptr},
    {kPortIdClass, nullptr},
    {kDmsStreamingClass, nullptr},
};

}  // namespace

int InitializeJClassArray(JNIEnv* env) {
    for (JClassEntry& entry : g_classes) {
        jclass local = env->FindClass(entry.name);
        if (local == nullptr) {
            // A failed load must not keep the classes found so far alive.
            DeleteClass(env);
            return kClassNotFound;
        }
        entry.clazz = static_cast<jclass>(env->NewGlobalRef(local));
        env->DeleteLocalRef(local);
    }
    return 0;
}

jclass GetJClass(char const* name) {
    if (name == nullptr) {
        return nullptr;
    }
    for (const JClassEntry& entry : g_classes) {
        if (std::strcmp(entry.name, name) == 0) {
            return entry.clazz;
        }
    }
    return nullptr;
}

void DeleteClass(JNIEnv* env) {
    for (JClassEntry& entry : g_classes) {
        if (entry.clazz != nullptr) {
            env->DeleteGlobalRef(entry.clazz);
            entry.clazz = nullptr;
        }
    }
}

}  // namespace Tessaryn
