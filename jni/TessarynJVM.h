#ifndef VRX_JNI_TESSARYNJVM_H
#define VRX_JNI_TESSARYNJVM_H

#include <jni.h>

#include <mutex>
#include "utils/Export.h"

namespace Tessaryn {

// Gives native threads an environment of the process's virtual machine
// (g_jvm). Created on first use and never destroyed.
//
// getEnv and releaseEnv bracket each call into the host. A thread that the
// virtual machine already knows (a host thread inside a native method, or
// a bracket nested in another) is neither attached again nor detached at
// the inner release: detaching a thread with Java frames would fail, and
// detaching early would free the outer caller's local references.
class VRX_API TessarynJVM {
  public:
    static TessarynJVM* getInstance();

    // The calling thread's environment, attaching the thread if needed;
    // null without a virtual machine or when attaching fails. Every call
    // made while a virtual machine is set is paired with releaseEnv.
    JNIEnv* getEnv();
    // Ends the innermost getEnv; the outermost detaches a thread that
    // getEnv attached. The JNI result (0 on success), or -1.
    int releaseEnv();

  private:
    TessarynJVM() = default;

    std::mutex mutex_;  // serialises attach and detach
};

}  // namespace Tessaryn

#endif
