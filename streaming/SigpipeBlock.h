#ifndef VRX_STREAMING_SIGPIPEBLOCK_H
#define VRX_STREAMING_SIGPIPEBLOCK_H

#include <signal.h>

namespace vrx_upnp {
namespace streaming {

// sendfile has no MSG_NOSIGNAL: to a peer that reset it would raise
// SIGPIPE, which kills a process that does not ignore it. While an object
// of this class lives the signal is blocked on the calling thread; one that
// the calls raised (NoteError(EPIPE)) is taken before the mask is restored.
class SigpipeBlock {
  public:
    SigpipeBlock();
    ~SigpipeBlock();
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;
    void NoteError(int error);

  private:
    sigset_t pipe_;
    sigset_t old_;
    bool blocked_ = false;
    bool raised_ = false;
};

}  // namespace streaming
}  // namespace vrx_upnp

#endif
