#ifndef VRX_JNI_JDMSITEMINFOCONVERTER_H
#define VRX_JNI_JDMSITEMINFOCONVERTER_H

#include <jni.h>

#include "dms_streaming/DmsTypes.h"
#include "jni/JDMSItemInfo.h"
#include "utils/Export.h"

namespace Tessaryn {

// Between the host's media item and the service's dmsitem record.
class VRX_API JDMSItemInfoConverter {
  public:
    // A malloc'ed record (strings malloc'ed; the service frees them with
    // free, or use freeCDMSItemInfo), or null when a field cannot be read
    // (a null mime_type or file_path included) or memory is short. An empty
    // file path gives a null file_path. The optional subtitle_path and
    // protocol_info may be null: no subtitle, the default protocol info
    // (both then "").
    static mediasharedevice::dms_streaming::dmsitem* createCDMSItemInfo(JNIEnv* env,
                                                                        JDMSItemInfo const& item);
    // A new item (owning wrapper; free it with freeJDMSItemInfo), null
    // strings set as ""; null for a null environment.
    static JDMSItemInfo* createJDMSItemInfo(JNIEnv* env,
                                            mediasharedevice::dms_streaming::dmsitem const& item);
    static void freeJDMSItemInfo(JDMSItemInfo* item);
    static void freeCDMSItemInfo(mediasharedevice::dms_streaming::dmsitem* item);
};

}  // namespace Tessaryn

#endif
