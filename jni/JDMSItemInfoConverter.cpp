#include "jni/JDMSItemInfoConverter.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace Tessaryn {

using mediasharedevice::dms_streaming::dmsitem;

namespace {

// malloc'ed, as the service releases the record's strings with free.
char* CopyString(std::string const& s) {
    // The extra byte holds the terminator: "video/mp4" has 9 characters and takes 10 bytes.
    char* copy = static_cast<char*>(std::malloc(s.size() + 1));
    if (copy != nullptr) {
        std::memcpy(copy, s.c_str(), s.size() + 1);
    }
    return copy;
}

// True when the item's String field `name` holds null. A field that cannot
// be looked up counts as not null, so the getter still reports it.
bool IsNullStringField(JNIEnv* env, jobject object, char const* name) {
    if (env == nullptr || object == nullptr) {
        return false;
    }
    jclass clazz = env->GetObjectClass(object);
    if (clazz == nullptr) {
        return false;
    }
    jfieldID field = env->GetFieldID(clazz, name, "Ljava/lang/String;");
    env->DeleteLocalRef(clazz);
    if (field == nullptr) {
        env->ExceptionClear();  // NoSuchFieldError: the getter fails on it again
        return false;
    }
    jobject value = env->GetObjectField(object, field);
    if (value == nullptr) {
        return true;
    }
    env->DeleteLocalRef(value);
    return false;
}

// An optional field: null means absent, read as "".
bool GetOptional(JNIEnv* env, JDMSItemInfo const& item, char const* name,
                 bool (JDMSItemInfo::*get)(std::string&) const, std::string& value) {
    if (IsNullStringField(env, item.getObject(), name)) {
        value.clear();
        return true;
    }
    return (item.*get)(value);
}

}  // namespace

dmsitem* JDMSItemInfoConverter::createCDMSItemInfo(JNIEnv* env, JDMSItemInfo const& item) {
    std::string mime_type;
    std::string file_path;
    std::string subtitle_path;
    std::string protocol_info;
    if (!item.getMimeType(mime_type) || !item.getFilePath(file_path) ||
        !GetOptional(env, item, "subtitle_path", &JDMSItemInfo::getSubTitlePath, subtitle_path) ||
        !GetOptional(env, item, "protocol_info", &JDMSItemInfo::getProtocolInfo, protocol_info)) {
        return nullptr;
    }
    dmsitem* record = static_cast<dmsitem*>(std::calloc(1, sizeof(dmsitem)));
    if (record == nullptr) {
        return nullptr;
    }
    record->mime_type = CopyString(mime_type);
    record->subtitle_path = CopyString(subtitle_path);
    record->protocol_info = CopyString(protocol_info);
    bool ok = record->mime_type != nullptr && record->subtitle_path != nullptr &&
              record->protocol_info != nullptr;
    if (ok && !file_path.empty()) {
        record->file_path = CopyString(file_path);
        ok = record->file_path != nullptr;
    }
    if (!ok) {
        freeCDMSItemInfo(record);
        return nullptr;
    }
    return record;
}

JDMSItemInfo* JDMSItemInfoConverter::createJDMSItemInfo(JNIEnv* env, dmsitem const& item) {
    if (env == nullptr) {
        return nullptr;
    }
    JDMSItemInfo* info = new JDMSItemInfo(env);
    // Building a std::string from a null pointer is undefined, so null is turned into "" first.
    auto text = [](char const* s) { return std::string(s != nullptr ? s : ""); };
    info->setMimeType(text(item.mime_type));
    info->setFilePath(text(item.file_path));
    info->setSubTitlePath(text(item.subtitle_path));
    info->setProtocolInfo(text(item.protocol_info));
    return info;
}

void JDMSItemInfoConverter::freeJDMSItemInfo(JDMSItemInfo* item) {
    delete item;
}

void JDMSItemInfoConverter::freeCDMSItemInfo(dmsitem* item) {
    if (item == nullptr) {
        return;
    }
    // free accepts null, so missing strings need no test; the record goes last because it holds
    // the pointers.
    std::free(item->file_path);
    std::free(item->mime_type);
    std::free(item->subtitle_path);
    std::free(item->protocol_info);
    std::free(item);
}

}  // namespace Tessaryn
