/*
 * Reads and writes the int field port_number of a Java holder object, which the wrapper does not
 * own.
 */
#include "jni/JPortID.h"

#include "jni/JGetter.h"
#include "jni/JSetter.h"

namespace Tessaryn {

namespace {
constexpr const char* kPortField = "port_number";
}

JPortID::JPortID(JNIEnv* env, jobject holder) : JObject(env, holder) {}

bool JPortID::getJPortID(int& port) const {
    // A non-const copy of the reference, as JGetter's parameter requires.
    jobject object = object_;
    return JGetter::getJIntField(env_, object, kPortField, port);
}

bool JPortID::setJPortID(int port) {
    return JSetter::setJIntField(env_, object_, kPortField, port);
}

}  // namespace Tessaryn
