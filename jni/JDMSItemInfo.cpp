/*
 * Maps the four text properties of the Java media item to its String fields by name. The public
 * accessors only choose the field name; the two private helpers pass it, with the environment and
 * object held by JObject, to JGetter or JSetter. Nothing is cached, so a read goes to the Java
 * object again. The names must match the Java fields exactly, or the access fails at run time.
 */
#include "jni/JDMSItemInfo.h"

#include "jni/JClassCache.h"
#include "jni/JGetter.h"
#include "jni/JSetter.h"

namespace Tessaryn {

JDMSItemInfo::JDMSItemInfo(JNIEnv* env, jobject item) : JObject(env, item) {}

JDMSItemInfo::JDMSItemInfo(JNIEnv* env) : JObject(env, kDmsItemClass) {}

bool JDMSItemInfo::get(char const* field, std::string& value) const {
    // JGetter takes a non-const reference, which a const method cannot give for object_; the local
    // copy is the same reference and needs no deletion.
    jobject object = object_;
    return JGetter::getJStringField(env_, object, field, value);
}

bool JDMSItemInfo::set(char const* field, std::string const& value) {
    return JSetter::setJStringField(env_, object_, field, value.c_str());
}

bool JDMSItemInfo::getMimeType(std::string& value) const {
    return get("mime_type", value);
}
bool JDMSItemInfo::getFilePath(std::string& value) const {
    return get("file_path", value);
}
bool JDMSItemInfo::getSubTitlePath(std::string& value) const {
    return get("subtitle_path", value);
}
bool JDMSItemInfo::getProtocolInfo(std::string& value) const {
    return get("protocol_info", value);
}
bool JDMSItemInfo::setMimeType(std::string const& value) {
    return set("mime_type", value);
}
bool JDMSItemInfo::setFilePath(std::string const& value) {
    return set("file_path", value);
}
bool JDMSItemInfo::setSubTitlePath(std::string const& value) {
    return set("subtitle_path", value);
}
bool JDMSItemInfo::setProtocolInfo(std::string const& value) {
    return set("protocol_info", value);
}

}  // namespace Tessaryn
