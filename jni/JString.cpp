/*
 * Converts text between Java strings and UTF-8 bytes by calling java.lang.String's byte array
 * constructor and its getBytes method, both with the charset named explicitly. The constructors
 * use the two static converters to keep a Java reference and a native copy side by side. Each
 * converter clears a pending Java exception before it returns and frees the local references it
 * made.
 */
#include "jni/JString.h"

#include <cstdint>
#include <cstring>

#include "jni/JNIUtil.h"
#include "utils/Log.h"

namespace Tessaryn {

namespace {

constexpr const char* kStringClass = "java/lang/String";
constexpr const char* kFromBytesSignature = "([BLjava/lang/String;)V";
constexpr const char* kGetBytesSignature = "(Ljava/lang/String;)[B";
constexpr const char* kCharset = "utf-8";

}  // namespace

// A null or unconvertible `str` leaves value_ empty, and the constructor does not report it.
JString::JString(JNIEnv* env, jstring str) : JObject(env, str) {
    convertJString2Char(env, str, value_);
}

// The size is passed along, so text after an embedded NUL is kept. Should the conversion fail,
// object_ is null while value_ still holds the text.
JString::JString(JNIEnv* env, std::string const& text) : JObject(env), value_(text) {
    object_ = convertChar2JString(env, value_.data(), value_.size());
}

JString::JString(JNIEnv* env, char const* text)
    : JObject(env), value_(text != nullptr ? text : "") {
    object_ = convertChar2JString(env, value_.data(), value_.size());
}

bool JString::getValue(std::string& value) const {
    value = value_;
    return true;
}

jstring JString::convertChar2JString(JNIEnv* env, char const* text) {
    return convertChar2JString(env, text, text != nullptr ? std::strlen(text) : 0);
}

jstring JString::convertChar2JString(JNIEnv* env, char const* text, size_t length) {
    if (env == nullptr) {
        return nullptr;
    }
    if (text == nullptr || length == 0) {
        jstring empty = env->NewStringUTF("");
        JNIUtil::clearEnvException(env);
        return empty;
    }
    // jsize is a signed 32-bit type, so a length above 2147483647 could not be passed on as an
    // array length.
    if (length > static_cast<size_t>(INT32_MAX)) {
        return nullptr;
    }
    jclass string_class = env->FindClass(kStringClass);
    if (string_class == nullptr) {
        JNIUtil::clearEnvException(env);
        return nullptr;
    }
    jstring result = nullptr;
    jmethodID creator = env->GetMethodID(string_class, "<init>", kFromBytesSignature);
    jbyteArray bytes = nullptr;
    jstring charset = nullptr;
    // Each step runs only if the one before gave a result, so a failure falls through to the
    // shared cleanup below with `result` still null.
    if (creator != nullptr) {
        bytes = env->NewByteArray(static_cast<jsize>(length));
    }
    if (bytes != nullptr) {
        env->SetByteArrayRegion(bytes, 0, static_cast<jsize>(length),
                                reinterpret_cast<const jbyte*>(text));
        charset = env->NewStringUTF(kCharset);
    }
    if (charset != nullptr && !env->ExceptionCheck()) {
        result = static_cast<jstring>(env->NewObject(string_class, creator, bytes, charset));
    }
    // The clearing call stands first in the condition so that it also runs when `result` is null.
    if (JNIUtil::clearEnvException(env) && result != nullptr) {
        env->DeleteLocalRef(result);
        result = nullptr;
    }
    if (charset != nullptr) {
        env->DeleteLocalRef(charset);
    }
    if (bytes != nullptr) {
        env->DeleteLocalRef(bytes);
    }
    env->DeleteLocalRef(string_class);
    return result;
}

bool JString::convertJString2Char(JNIEnv* env, jstring str, std::string& value) {
    if (env == nullptr || str == nullptr) {
        return false;
    }
    jclass string_class = env->FindClass(kStringClass);
    if (string_class == nullptr) {
        JNIUtil::clearEnvException(env);
        return false;
    }
    bool ok = false;
    jmethodID get_bytes = env->GetMethodID(string_class, "getBytes", kGetBytesSignature);
    jstring charset = nullptr;
    jbyteArray bytes = nullptr;
    if (get_bytes != nullptr) {
        charset = env->NewStringUTF(kCharset);
    }
    if (charset != nullptr) {
        bytes = static_cast<jbyteArray>(env->CallObjectMethod(str, get_bytes, charset));
    }
    // The exception is cleared before `bytes` is tested, because array calls are not allowed while
    // one is pending.
    if (!JNIUtil::clearEnvException(env) && bytes != nullptr) {
        jsize length = env->GetArrayLength(bytes);
        // Sized in bytes, not characters: a Java string of one "é" gives length 2.
        std::string text(static_cast<size_t>(length), '\0');
        if (length > 0) {
            env->GetByteArrayRegion(bytes, 0, length, reinterpret_cast<jbyte*>(&text[0]));
        }
        // Swapped in last, so the earlier failure paths leave the caller's `value` alone.
        value.swap(text);
        ok = true;
    }
    if (bytes != nullptr) {
        env->DeleteLocalRef(bytes);
    }
    if (charset != nullptr) {
        env->DeleteLocalRef(charset);
    }
    env->DeleteLocalRef(string_class);
    return ok;
}

}  // namespace Tessaryn
