#include "streaming/SigpipeBlock.h"

#include <pthread.h>

#include <cerrno>
#include <ctime>

namespace vrx_upnp {
namespace streaming {

SigpipeBlock::SigpipeBlock() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    blocked_ = pthread_sigmask(SIG_BLOCK, &pipe_, &old_) == 0;
}

SigpipeBlock::~SigpipeBlock() {
    if (!blocked_) {
        return;
    }
    if (raised_ && !sigismember(&old_, SIGPIPE)) {
        const timespec now{0, 0};
        while (sigtimedwait(&pipe_, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

void SigpipeBlock::NoteError(int error) {
    raised_ = raised_ || error == EPIPE;
}

}  // namespace streaming
}  // namespace vrx_upnp
