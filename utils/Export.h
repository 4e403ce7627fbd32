#ifndef VRX_UTILS_EXPORT_H
#define VRX_UTILS_EXPORT_H

// What the shared library exports. Its objects are compiled with hidden
// visibility (-fvisibility=hidden -fvisibility-inlines-hidden), so only
// declarations marked VRX_API (classes, free functions, variables of the
// public headers) and the JNI entry points (JNIEXPORT) are visible to
// a program or virtual machine that loads it. A class marked VRX_API
// exports its members, vtable and typeinfo, so code outside the library
// may derive from it and catch or cast it.
#if defined(_WIN32)
#define VRX_API
#else
#define VRX_API __attribute__((visibility("default")))
#endif

#endif
