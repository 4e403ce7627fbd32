#ifndef VRX_STREAMING_INCOMINGSESSIONTABLE_H
#define VRX_STREAMING_INCOMINGSESSIONTABLE_H

#include <array>
#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <map>
#include <mutex>
#include <vector>

namespace vrx_upnp {
namespace streaming {

class IncomingSession;

// A server's sessions by id, split into shards with a lock each: every
// request looks its session up a few times (its head, its pieces) and
// enters and leaves the table once, from all worker threads at once, and
// one lock for all of them made those threads wait on each other.
// Sessions with consecutive ids land in different shards. Thread-safe.
class IncomingSessionTable {
  public:
    static constexpr std::size_t kShards = 16;

    // A null session holds the id for a session still being made on its
    // own thread: it is found by Contains only, and Fill puts it in place.
    void Insert(int id, boost::shared_ptr<IncomingSession> session);
    // False when the id's place is gone (taken out in the meantime).
    bool Fill(int id, boost::shared_ptr<IncomingSession> session);
    bool Find(int id, boost::shared_ptr<IncomingSession>& session) const;
    bool Contains(int id) const;
    // Takes the session out; null when it is not there.
    boost::shared_ptr<IncomingSession> Take(int id);
    bool Empty() const;
    // Every session, in id order: taken out, or only listed.
    std::vector<boost::shared_ptr<IncomingSession>> TakeAll();
    std::vector<boost::shared_ptr<IncomingSession>> List() const;

  private:
    struct Shard {
        mutable std::mutex mutex;  // guards sessions
        std::map<int, boost::shared_ptr<IncomingSession>> sessions;
    };
    Shard& ShardOf(int id) { return shards_[static_cast<unsigned int>(id) % kShards]; }
    const Shard& ShardOf(int id) const { return shards_[static_cast<unsigned int>(id) % kShards]; }

    std::array<Shard, kShards> shards_;
};

}  // namespace streaming
}  // namespace vrx_upnp

#endif
