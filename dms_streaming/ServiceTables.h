#ifndef VRX_DMS_STREAMING_SERVICETABLES_H
#define VRX_DMS_STREAMING_SERVICETABLES_H

#include "dms_streaming/ContentTable.h"
#include "dms_streaming/IdleEndings.h"
#include "dms_streaming/RequestListenerSlot.h"
#include "dms_streaming/RvfLiveSlot.h"
#include "dms_streaming/SessionRegistry.h"
#include "utils/Export.h"

namespace mediasharedevice {
namespace dms_streaming {

// The media service's class-wide state, each table with its own lock.
// Members are destroyed in reverse order, so sessions left in the registry
// at exit still find the content table.
struct VRX_API ServiceTables {
    ContentTable content;
    SessionRegistry registry;
    RvfLiveSlot live;
    RequestListenerSlot host;
    IdleEndings idle;  // first to go: its endings use the tables above
};

}  // namespace dms_streaming
}  // namespace mediasharedevice

#endif
