#include "apps/mediahost/catalog/ProbeCancel.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace mediahost {

ProbeCancel::ProbeCancel() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

ProbeCancel::~ProbeCancel() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void ProbeCancel::Fire() {
    if (fired_.exchange(true) || fd_ < 0) {
        return;
    }
    // Never read: the descriptor stays readable for every later wait.
    uint64_t one = 1;
    ssize_t n = ::write(fd_, &one, sizeof(one));
    (void)n;  // cannot fail: the counter was zero
}

}  // namespace mediahost
