/*
 * Pairs IoContextPool::EnterCallback with LeaveCallback by scope, so an early return or exception
 * cannot skip the latter.
 */
#include "streaming/CallbackMark.h"

#include "streaming/IoContextPool.h"

namespace vrx_upnp {
namespace streaming {

CallbackMark::CallbackMark() {
    IoContextPool::EnterCallback();
}

CallbackMark::~CallbackMark() {
    IoContextPool::LeaveCallback();
}

}  // namespace streaming
}  // namespace vrx_upnp
