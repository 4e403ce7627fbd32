#ifndef VRX_STREAMING_SOCKETSENDROOM_H
#define VRX_STREAMING_SOCKETSENDROOM_H

namespace vrx_upnp {
namespace streaming {

// An estimate of the bytes the TCP socket `fd` takes now without waiting:
// half of what its send buffer has free. 0 when it is full or the figures
// cannot be read.
unsigned int SocketSendRoom(int fd);

}  // namespace streaming
}  // namespace vrx_upnp

#endif
