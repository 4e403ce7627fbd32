#ifndef VRX_JNI_JSTRING_H
#define VRX_JNI_JSTRING_H

#include <jni.h>

#include <string>

#include "jni/JObject.h"
#include "utils/Export.h"

namespace Tessaryn {

// A Java string and its text as standard UTF-8.
//
// Both directions go through java.lang.String's own UTF-8 codec instead of
// the JNI "modified UTF-8" functions: those encode a character outside the
// Basic Multilingual Plane as two 3-byte surrogates (not UTF-8, so such a
// path would name no file), and NewStringUTF aborts the virtual machine on
// bytes that are not modified UTF-8, which any request path may contain.
class VRX_API JString : public JObject {
  public:
    // Wraps `str` (not owning) and copies its text.
    JString(JNIEnv* env, jstring str);
    // A new Java string of `text` (owning).
    JString(JNIEnv* env, std::string const& text);
    JString(JNIEnv* env, char const* text);

    // True; copies the text.
    bool getValue(std::string& value) const;
    char const* c_str() const { return value_.c_str(); }
    jstring getJString() const { return static_cast<jstring>(getObject()); }

    // A new local string of the bytes of `text` decoded as UTF-8 (malformed
    // bytes become U+FFFD); null (a text "" gives "") or null on failure.
    static jstring convertChar2JString(JNIEnv* env, char const* text);
    static jstring convertChar2JString(JNIEnv* env, char const* text, size_t length);
    // The UTF-8 bytes of `str` into `value`; false (value untouched) for a
    // null environment or string or a failed conversion.
    static bool convertJString2Char(JNIEnv* env, jstring str, std::string& value);

  private:
    std::string value_;
};

}  // namespace Tessaryn

#endif
