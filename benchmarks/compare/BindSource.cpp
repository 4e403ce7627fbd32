// libvrx_bindsource.so: preloaded into wrk by compare.sh, so that each wrk
// process connects from a source address of its own, as clients on
// different devices do (the media host serves at most 16 sessions per
// client address). wrk has no option for it. Every IPv4 stream socket is
// bound to VRX_BENCH_SOURCE just before its connect; without the variable,
// or for any other socket, connect is left alone.
//
// Like vrx_httpreader, it accepts only loopback addresses and the
// benchmark's namespace subnet, so it cannot send traffic elsewhere.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// compare.sh's namespace link (10.231.18.0/24); keep in step with
// HttpReader.cpp.
constexpr uint32_t kBenchNet = 0x0ae71200;
constexpr uint32_t kBenchNetMask = 0xffffff00;

using ConnectFn = int (*)(int, const sockaddr*, socklen_t);

struct Source {
    bool set = false;
    sockaddr_in addr{};
    ConnectFn next = nullptr;
};

const Source& TheSource() {
    static const Source source = [] {
        Source s;
        s.next = reinterpret_cast<ConnectFn>(dlsym(RTLD_NEXT, "connect"));
        const char* text = std::getenv("VRX_BENCH_SOURCE");
        if (text == nullptr || *text == '\0') {
            return s;
        }
        s.addr.sin_family = AF_INET;
        if (inet_pton(AF_INET, text, &s.addr.sin_addr) != 1) {
            std::fprintf(stderr, "vrx_bindsource: VRX_BENCH_SOURCE=%s is no IPv4 address\n", text);
            std::abort();
        }
        const uint32_t a = ntohl(s.addr.sin_addr.s_addr);
        if ((a >> 24) != 127 && (a & kBenchNetMask) != kBenchNet) {
            std::fprintf(stderr, "vrx_bindsource: %s is outside the benchmark's addresses\n", text);
            std::abort();
        }
        s.set = true;
        return s;
    }();
    return source;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int connect(int fd, const sockaddr* addr,
                                                              socklen_t length) {
    const Source& source = TheSource();
    if (source.next == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    int type = 0;
    socklen_t type_length = sizeof(type);
    if (source.set && addr != nullptr && addr->sa_family == AF_INET &&
        ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &type_length) == 0 && type == SOCK_STREAM) {
        // The port is picked at connect, from the whole 4-tuple: binding
        // one here would use up the port range at tens of thousands of
        // short connections a second.
        int one = 1;
        ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof(one));
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&source.addr), sizeof(source.addr)) != 0 &&
            errno != EINVAL) {  // EINVAL: bound already
            return -1;
        }
    }
    return source.next(fd, addr, length);
}
