#ifndef VRX_STREAMING_CONTINUATION_H
#define VRX_STREAMING_CONTINUATION_H

#include <utility>

namespace vrx_upnp {
namespace streaming {

// Marks a completion handler as the continuation of the handler that
// started its operation. An operation that completes at once (the usual
// case for a read after accept or a write to a socket with room) then runs
// next on the same thread from its private queue instead of through the
// context's shared one.
template <class Handler>
struct Continuation {
    Handler handler;
    template <class... Args>
    void operator()(Args&&... args) {
        handler(std::forward<Args>(args)...);
    }
    friend bool asio_handler_is_continuation(Continuation*) { return true; }
};

template <class Handler>
Continuation<Handler> AsContinuation(Handler handler) {
    return Continuation<Handler>{std::move(handler)};
}

}  // namespace streaming
}  // namespace vrx_upnp

#endif
