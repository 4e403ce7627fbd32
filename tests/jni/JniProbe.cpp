// Test-only native methods of com.zel.android.tessaryn.dms.JniProbe: they
// call the bridge's JNI helpers of the loaded libvrxcore directly, so the
// Java driver can check them in a real virtual machine.

#include <jni.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "dms_streaming/RvfSettings.h"
#include "framework_core/ApplicationInterfaceApi.h"
#include "jni/HttpRequestCallbackAdapter.h"
#include "jni/JDMSItemInfo.h"
#include "jni/JDMSItemInfoConverter.h"
#include "jni/JGetter.h"
#include "jni/JObject.h"
#include "jni/JPortID.h"
#include "jni/JSetter.h"
#include "jni/JString.h"

namespace {

using Tessaryn::JString;
namespace dms = mediasharedevice::dms_streaming;

// A malloc'ed copy of a Java string for a dmsitem, or null.
char* RecordString(JNIEnv* env, jstring s) {
    // Null is passed on as null, so the driver can build records that lack a field.
    if (s == nullptr) {
        return nullptr;
    }
    JString text(env, s);
    // `text` ends with this function, so its characters must be copied. The caller releases the
    // copy with free.
    return ::strdup(text.c_str());
}

}  // namespace

extern "C" {

// Returns raw bytes instead of a string, so that Java can compare the exact encoding without a
// second conversion hiding an error.
JNIEXPORT jbyteArray JNICALL Java_com_zel_android_tessaryn_dms_JniProbe_utf8Of(JNIEnv* env, jclass,
                                                                               jstring s) {
    JString text(env, s);
    std::string value;
    text.getValue(value);
    // The length is the size of the string, not the distance to a terminator, and an empty string
    // gives an array of length 0.
    jbyteArray out = env->NewByteArray(static_cast<jsize>(value.size()));
    env->SetByteArrayRegion(out, 0, static_cast<jsize>(value.size()),
                            reinterpret_cast<const jbyte*>(value.data()));
    return out;
}

// The reverse direction: Java supplies the bytes, so it can also pass sequences that are not valid
// UTF-8 and look at the string that comes out.
JNIEXPORT jstring JNICALL Java_com_zel_android_tessaryn_dms_JniProbe_fromUtf8(JNIEnv* env, jclass,
                                                                              jbyteArray bytes) {
    jsize n = env->GetArrayLength(bytes);
    // Sized before the copy because GetByteArrayRegion writes straight into the buffer. With n = 0
    // nothing is copied, and `&value[0]` is still a valid address.
    std::string value(static_cast<size_t>(n), '\0');
    env->GetByteArrayRegion(bytes, 0, n, reinterpret_cast<jbyte*>(&value[0]));
    return JString::convertChar2JString(env, value.data(), value.size());
}

// Reads one string field and writes its value to another field of the same object. The field names
// come from Java, so a name that does not exist can be tried as well. If the read fails, the write
// is not attempted.
JNIEXPORT jboolean JNICALL Java_com_zel_android_tessaryn_dms_JniProbe_copyStringField(
    JNIEnv* env, jclass, jobject o, jstring from, jstring to) {
    JString from_name(env, from);
    JString to_name(env, to);
    std::string value;
    bool ok = Tessaryn::JGetter::getJStringField(env, o, from_name.c_str(), value) &&
              Tessaryn::JSetter::setJStringField(env, o, to_name.c_str(), value.c_str());
    // An exception still pending here would be thrown in Java on return, so it counts as a failure
    // even if both calls reported success.
    return ok && !env->ExceptionCheck() ? JNI_TRUE : JNI_FALSE;
}

// The expected result is 4242, the starting value, which shows that the failed read left `value`
// alone. -1 means the read claimed success, and -2 means it failed but left an exception pending.
JNIEXPORT jint JNICALL Java_com_zel_android_tessaryn_dms_JniProbe_missingIntField(JNIEnv* env,
                                                                                  jclass,
                                                                                  jobject o) {
    int value = 4242;
    if (Tessaryn::JGetter::getJIntField(env, o, "no_such_field", value)) {
        return -1;
    }
    return env->ExceptionCheck() ? -2 : value;
}

// A failed class lookup raises a Java exception. The wrapper has to end up with no object and with
// that exception cleared, and both are checked.
JNIEXPORT jboolean JNICALL
Java_com_zel_android_tessaryn_dms_JniProbe_missingClassYieldsNull(JNIEnv* env, jclass) {
    Tessaryn::JObject object(env, "no/such/Class");
    return object.getObject() == nullptr && !env->ExceptionCheck() ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jobject JNICALL Java_com_zel_android_tessaryn_dms_JniProbe_makeItem(
    JNIEnv* env, jclass, jstring mime, jstring path, jstring subtitle, jstring protocol) {
    // The record takes the path before the MIME type, while the Java method takes the MIME type
    // first. Both are strings, so swapping them would compile without complaint.
    dms::dmsitem record{RecordString(env, path), RecordString(env, mime),
                        RecordString(env, subtitle), RecordString(env, protocol)};
    Tessaryn::JDMSItemInfo* item = Tessaryn::JDMSItemInfoConverter::createJDMSItemInfo(env, record);
    // The reference is taken out before the wrapper is detached, and the wrapper is detached
    // before it is freed. Otherwise freeing the wrapper could release the object that is about to
    // be returned.
    jobject object = item->getObject();
    item->detachObject();
    Tessaryn::JDMSItemInfoConverter::freeJDMSItemInfo(item);
    // Releases the copies made by RecordString after the Java object has been built. Fields that
    // were null need no check, since free accepts null.
    free(record.file_path);
    free(record.mime_type);
    free(record.subtitle_path);
    free(record.protocol_info);
    return object;
}

// Turns a Java item into a native record and reports the record as one string, or returns null if
// the conversion fails.
JNIEXPORT jstring JNICALL Java_com_zel_android_tessaryn_dms_JniProbe_convertItem(JNIEnv* env,
                                                                                 jclass,
                                                                                 jobject o) {
    Tessaryn::JDMSItemInfo item(env, o);
    dms::dmsitem* record = Tessaryn::JDMSItemInfoConverter::createCDMSItemInfo(env, item);
    if (record == nullptr) {
        return nullptr;
    }
    // Keeps a null field apart from an empty one. For example, path "/a", type "video/mp4", no
    // subtitle and protocol "p" give "/a|video/mp4|<null>|p".
    auto text = [](char const* s) { return std::string(s != nullptr ? s : "<null>"); };
    std::string all = text(record->file_path) + "|" + text(record->mime_type) + "|" +
                      text(record->subtitle_path) + "|" + text(record->protocol_info);
    // `all` holds its own copy of the text, so the record can be freed before the string is
    // converted.
    Tessaryn::JDMSItemInfoConverter::freeCDMSItemInfo(record);
    return JString::convertChar2JString(env, all.c_str());
}

// Hands the setter's own success or failure back to Java; the driver can read the number from
// `holder` afterwards.
JNIEXPORT jboolean JNICALL Java_com_zel_android_tessaryn_dms_JniProbe_setPort(JNIEnv* env, jclass,
                                                                              jobject holder,
                                                                              jint port) {
    Tessaryn::JPortID id(env, holder);
    return id.setJPortID(port) ? JNI_TRUE : JNI_FALSE;
}

// Does all n reads within one native call. Local references normally last until the native method
// returns, so a getter that kept one per read would pile them up here. Returns the number of
// successful reads, which is n if none failed.
JNIEXPORT jint JNICALL Java_com_zel_android_tessaryn_dms_JniProbe_readFieldRepeatedly(
    JNIEnv* env, jclass, jobject o, jstring field, jint n) {
    JString name(env, field);
    int ok = 0;
    for (int i = 0; i < n; ++i) {
        std::string value;
        ok += Tessaryn::JGetter::getJStringField(env, o, name.c_str(), value) ? 1 : 0;
    }
    return ok;
}

// Calls the request callback on a thread that already belongs to the virtual machine, unlike a
// server thread that has to attach itself first. Returns how many of the n calls gave a record, or
// -1 if an exception is pending at the end.
JNIEXPORT jint JNICALL Java_com_zel_android_tessaryn_dms_JniProbe_requestOnJavaThread(JNIEnv* env,
                                                                                      jclass,
                                                                                      jstring path,
                                                                                      jint n) {
    JString text(env, path);
    int records = 0;
    for (int i = 0; i < n; ++i) {
        dms::dmsitem* record = Tessaryn::JniDmsHttpRequestCallback(text.c_str());
        records += record != nullptr ? 1 : 0;
        // Called for a null record as well, when the callback found nothing for the path.
        Tessaryn::JDMSItemInfoConverter::freeCDMSItemInfo(record);
    }
    return env->ExceptionCheck() ? -1 : records;
}

// Passes the setter's result code through unchanged. The characters belong to `text` and are gone
// once this method returns.
JNIEXPORT jint JNICALL Java_com_zel_android_tessaryn_dms_JniProbe_setRvfFilePath(JNIEnv* env,
                                                                                 jclass,
                                                                                 jstring path) {
    JString text(env, path);
    return dms::SetRvfFilePath(text.c_str());
}

JNIEXPORT jstring JNICALL Java_com_zel_android_tessaryn_dms_JniProbe_activeInterfaces(JNIEnv* env,
                                                                                      jclass) {
    namespace fc = vrx_upnp::framework_core;
    fc::NetworkInfo* list = nullptr;
    if (fc::GetAvailableNetworkInterfaces(&list) != fc::kInterfaceSuccess) {
        return nullptr;
    }
    std::string all;
    for (fc::NetworkInfo* n = list; n != nullptr; n = n->next) {
        // The separator goes in front of an entry once there is text before it, so there is none
        // at the start or the end. A null name or address is written as nothing.
        all += std::string(all.empty() ? "" : ";") + (n->name ? n->name : "") + "=" +
               (n->ip ? n->ip : "");
    }
    fc::FreeInterfaceList(list);
    return JString::convertChar2JString(env, all.c_str());
}

}  // extern "C"
