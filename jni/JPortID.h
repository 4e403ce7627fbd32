#ifndef VRX_JNI_JPORTID_H
#define VRX_JNI_JPORTID_H

#include <jni.h>

#include "jni/JObject.h"
#include "utils/Export.h"

namespace Tessaryn {

// The host's port holder ("com/zel/android/tessaryn/dms/PortID", int field
// port_number), wrapped without owning it.
class VRX_API JPortID : public JObject {
  public:
    JPortID(JNIEnv* env, jobject holder);

    bool getJPortID(int& port) const;
    bool setJPortID(int port);
};

}  // namespace Tessaryn

#endif
