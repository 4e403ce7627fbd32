/*
 * Forwards the start and end of a live-recording session to the host's callbacks. CurrentRvfTable
 * gives null while notices are off, so the table is fetched anew for each event and not kept.
 */
#include "dms_streaming/DMSRvfSessionListener.h"

#include "dms_streaming/DmsStreamingState.h"

namespace mediasharedevice {
namespace dms_streaming {

void DMSRvfSessionListener::OnRvfSessionCreated() {
    DmsRvfSessionCallbacks* table = CurrentRvfTable();
    if (table != nullptr && table->fnRvfSessionCreated != nullptr) {
        table->fnRvfSessionCreated();
    }
}

void DMSRvfSessionListener::OnRvfSessionClosed() {
    DmsRvfSessionCallbacks* table = CurrentRvfTable();
    if (table != nullptr && table->fnRvfSessionClosed != nullptr) {
        table->fnRvfSessionClosed();
    }
}

}  // namespace dms_streaming
}  // namespace mediasharedevice
