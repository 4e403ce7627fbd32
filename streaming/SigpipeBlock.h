#ifndef VRX_STREAMING_SIGPIPEBLOCK_H
#define VRX_STREAMING_SIGPIPEBLOCK_H

#include <signal.h>

namespace vrx_upnp {
namespace streaming {

// sendfile has no MSG_NOSIGNAL: to a peer that reset it would raise
// SIGPIPE, which kills a process that does not ignore it. While an object
// of this class lives the signal is blocked on the calling thread; one that
// the calls raised (NoteError(EPIPE)) is taken before the mask is restored.
//
// The layer's own threads block it once for good (BlockForThisThread), so
// that a file answer costs no mask changes there; only a raised signal is
// taken.
class SigpipeBlock {
  public:
    SigpipeBlock();
    ~SigpipeBlock();
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;
    void NoteError(int error);

    // For a thread of our own, at its start.
    static void BlockForThisThread();

  private:
    sigset_t pipe_;
    sigset_t old_;
    bool blocked_ = false;  // by this object: restored when it goes
    bool held_ = false;     // blocked for good on this thread
    bool raised_ = false;
};

}  // namespace streaming
}  // namespace vrx_upnp

#endif
