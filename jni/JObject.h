#ifndef VRX_JNI_JOBJECT_H
#define VRX_JNI_JOBJECT_H

#include <jni.h>
#include "utils/Export.h"

namespace Tessaryn {

// A Java object reference of the calling thread's environment, with the
// ownership rule of how it was made:
// - wrapping an existing object does not own it; the wrapper holds a local
//   reference to its class (GetObjectClass) and deletes only that;
// - creating a new object (class from the class cache, no-argument
//   constructor) owns it and deletes its local reference, unless
//   detachObject() handed it to Java first.
class VRX_API JObject {
  public:
    // Empty and owning.
    explicit JObject(JNIEnv* env);
    // Wraps `object` (not owning); null arguments give an empty wrapper.
    JObject(JNIEnv* env, jobject object);
    // A new object of the cached class `class_name` (owning); null object
    // when the class, its constructor or the construction fails (any Java
    // exception is described and cleared).
    JObject(JNIEnv* env, char const* class_name);
    virtual ~JObject();

    JObject(const JObject&) = delete;
    JObject& operator=(const JObject&) = delete;

    virtual jobject getObject() const;
    // The object outlives the wrapper (it is returned to Java).
    void detachObject();

  protected:
    JNIEnv* env_;
    jobject object_;
    jclass class_;
    bool owner_;  // object made here, class a cached global reference
};

}  // namespace Tessaryn

#endif
