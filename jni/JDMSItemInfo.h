#ifndef VRX_JNI_JDMSITEMINFO_H
#define VRX_JNI_JDMSITEMINFO_H

#include <jni.h>

#include <string>

#include "jni/JObject.h"
#include "utils/Export.h"

namespace Tessaryn {

// The host's media item ("com/zel/android/tessaryn/dms/DMSItem": String
// fields mime_type, file_path, subtitle_path, protocol_info). Accessors
// return the field access result (JGetter, JSetter).
class VRX_API JDMSItemInfo : public JObject {
  public:
    // Wraps an existing item (not owning).
    JDMSItemInfo(JNIEnv* env, jobject item);
    // A new item (owning).
    explicit JDMSItemInfo(JNIEnv* env);

    bool getMimeType(std::string& value) const;
    bool getFilePath(std::string& value) const;
    bool getSubTitlePath(std::string& value) const;
    bool getProtocolInfo(std::string& value) const;
    bool setMimeType(std::string const& value);
    bool setFilePath(std::string const& value);
    bool setSubTitlePath(std::string const& value);
    bool setProtocolInfo(std::string const& value);

  private:
    bool get(char const* field, std::string& value) const;
    bool set(char const* field, std::string const& value);
};

}  // namespace Tessaryn

#endif
