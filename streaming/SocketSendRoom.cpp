#include "streaming/SocketSendRoom.h"

#include <linux/sock_diag.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <climits>
#include <cstdint>

namespace vrx_upnp {
namespace streaming {

unsigned int SocketSendRoom(int fd) {
    uint64_t size = 0;
    uint64_t queued = 0;
    // The kernel's own figures (SO_MEMINFO, Linux 4.12): a write waits once
    // what is queued, overhead included, reaches the send buffer's size.
    uint32_t memory[SK_MEMINFO_VARS] = {};
    socklen_t length = sizeof(memory);
    if (::getsockopt(fd, SOL_SOCKET, SO_MEMINFO, memory, &length) == 0 &&
        length >= sizeof(uint32_t) * (SK_MEMINFO_WMEM_QUEUED + 1)) {
        size = memory[SK_MEMINFO_SNDBUF];
        queued = memory[SK_MEMINFO_WMEM_QUEUED];
    } else {
        // Older kernels: the buffer's size and the bytes not yet acknowledged.
        int buffer = 0;
        socklen_t buffer_length = sizeof(buffer);
        int unacked = 0;
        if (::getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, &buffer_length) != 0 ||
            ::ioctl(fd, SIOCOUTQ, &unacked) != 0 || buffer < 0 || unacked < 0) {
            return 0;
        }
        size = static_cast<uint64_t>(buffer);
        queued = static_cast<uint64_t>(unacked);
    }
    if (size <= queued) {
        return 0;
    }
    // New data costs more than its bytes as well: half of what is free
    // surely fits.
    const uint64_t room = (size - queued) / 2;
    return room > UINT_MAX ? UINT_MAX : static_cast<unsigned int>(room);
}

}  // namespace streaming
}  // namespace vrx_upnp
