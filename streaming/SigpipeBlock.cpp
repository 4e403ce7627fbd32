/*
 * Keeps SIGPIPE off the calling thread for the life of a scoped object. The constructor blocks it
 * or finds it already blocked through a per-thread flag, NoteError records EPIPE, and the
 * destructor uses that record to decide whether a pending signal is taken.
 */
#include "streaming/SigpipeBlock.h"

#include <pthread.h>

#include <cerrno>
#include <ctime>

namespace vrx_upnp {
namespace streaming {

namespace {

thread_local bool t_blocked_for_good = false;

}  // namespace

void SigpipeBlock::BlockForThisThread() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    // If blocking fails the flag stays false, and each later object changes the mask itself.
    t_blocked_for_good = pthread_sigmask(SIG_BLOCK, &pipe, nullptr) == 0;
}

SigpipeBlock::SigpipeBlock() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    held_ = t_blocked_for_good;
    blocked_ = !held_ && pthread_sigmask(SIG_BLOCK, &pipe_, &old_) == 0;
}

SigpipeBlock::~SigpipeBlock() {
    if (held_) {
        // Taken, so that no pending signal is left for a later unblock.
        const timespec now{0, 0};
        while (raised_ && sigtimedwait(&pipe_, nullptr, &now) < 0 && errno == EINTR) {
        }
        return;
    }
    if (!blocked_) {
        return;
    }
    // A signal blocked beforehand stays pending, since it may be the caller's.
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
