/*
 * Copies a media item between its Java form and the C record. Towards the service, the four fields
 * are read first and only then is memory taken, so a failed read has nothing to undo. Towards
 * Java, a new item is made and filled field by field.
 */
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

}  // namespace

dmsitem* JDMSItemInfoConverter::createCDMSItemInfo(JNIEnv* /*env*/, JDMSItemInfo const& item) {
    std::string mime_type;
    std::string file_path;
    std::string subtitle_path;
    std::string protocol_info;
    if (!item.getMimeType(mime_type) || !item.getFilePath(file_path) ||
        !item.getSubTitlePath(subtitle_path) || !item.getProtocolInfo(protocol_info)) {
        return nullptr;
    }
    // Zeroed memory leaves the string pointers null, so freeCDMSItemInfo can release a half-filled
    // record.
    dmsitem* record = static_cast<dmsitem*>(std::calloc(1, sizeof(dmsitem)));
    if (record == nullptr) {
        return nullptr;
    }
    record->mime_type = CopyString(mime_type);
    record->subtitle_path = CopyString(subtitle_path);
    record->protocol_info = CopyString(protocol_info);
    bool ok = record->mime_type != nullptr && record->subtitle_path != nullptr &&
              record->protocol_info != nullptr;
    // Only the file path turns from empty to null: "" leaves file_path null, while an empty
    // mime_type becomes a one-byte "" string.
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
