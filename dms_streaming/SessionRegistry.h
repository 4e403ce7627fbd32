#ifndef VRX_DMS_STREAMING_SESSIONREGISTRY_H
#define VRX_DMS_STREAMING_SESSIONREGISTRY_H

#include <array>
#include <atomic>
#include <boost/shared_ptr.hpp>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "dms_streaming/StreamingServerInterface.h"
#include "utils/Export.h"

namespace mediasharedevice {
namespace dms_streaming {

// The sessions of the media service per listening server, the servers
// started, and the places reserved for requests being dispatched. Only
// bookkeeping: it never calls a session, and the caller destroys what it
// takes out, outside the lock.
// Every request reserves, enters, is looked up a few times and leaves,
// from all worker threads at once: the sessions are split into shards by
// session id, each with its own lock, and the places are one counter.
class VRX_API SessionRegistry {
  public:
    using SessionPtr = boost::shared_ptr<StreamingServerInterface>;
    static constexpr size_t kShards = 16;

    // Takes a place among `limit` for a request being dispatched. False
    // when all are taken.
    bool Reserve(size_t limit);
    void ReleaseReservation();
    // Takes one of the `limit` places of the client at address `client`
    // (beside Reserve's). False when the client holds all of them. An
    // empty address (not known) is not counted.
    bool ReserveForClient(std::string const& client, size_t limit);
    void ReleaseClientPlace(std::string const& client);
    size_t ClientCount(std::string const& client);
    // Registers a session in the places reserved for it (`client`'s, if
    // one was taken); they are freed when it is taken out.
    void Insert(int server_id, int session_id, SessionPtr const& session,
                std::string const& client = std::string());
    bool Find(int server_id, int session_id, SessionPtr& out);
    // Removes the session and hands it out; false when not registered
    // (then it has ended already).
    bool Take(int server_id, int session_id, SessionPtr& out);
    size_t Count();
    bool HasServer(int server_id);

    void AddServer(int server_id);
    // Forgets the server (its interface went away) and hands out its
    // sessions.
    std::vector<SessionPtr> DropServer(int server_id);
    // Forgets every started server and hands out their sessions.
    std::vector<SessionPtr> DropServers();
    // Forgets everything; the sessions are handed out.
    std::vector<SessionPtr> Clear();

  private:
    struct Entry {
        SessionPtr session;
        std::string client;  // whose place it holds; empty: none
    };
    using SessionMap = std::map<int, Entry>;
    // A server that has had a session is known to every shard, so that a
    // look-up anywhere tells an unknown server from an ended session.
    struct Shard {
        std::mutex mutex;
        std::map<int, SessionMap> servers;  // mutex
    };

    Shard& ShardOf(int session_id) {
        return shards_[static_cast<unsigned int>(session_id) % kShards];
    }
    // The session's place in its server's map; `sessions` null when the
    // server is unknown. The shard's mutex held.
    static SessionMap::iterator Locate(Shard& shard, int server_id, int session_id,
                                       SessionMap*& sessions);
    // Makes the server known to every shard. servers_mutex_ held.
    void AddToShardsLocked(int server_id);
    struct Taken {
        std::pair<int, int> key;  // server id, session id
        SessionPtr session;
        std::string client;
    };
    // Takes the server's sessions out of every shard and forgets it there.
    // servers_mutex_ held.
    void TakeServerLocked(int server_id, std::vector<Taken>& out);
    // Empties the map and frees its places. The shard's mutex held.
    void TakeAll(int server_id, SessionMap& sessions, std::vector<Taken>& out);
    // Also frees the client places of `taken`; no lock held.
    std::vector<SessionPtr> InOrder(std::vector<Taken>& taken);
    // Frees the places of sessions taken out.
    void Free(size_t count);
    void FreeClients(std::vector<std::string> const& clients);

    std::array<Shard, kShards> shards_;
    // Reservations and registered sessions, and the sessions alone.
    std::atomic<size_t> places_{0};
    std::atomic<size_t> sessions_{0};
    // Taken before any shard's; guards the server list and the servers'
    // arrival in and removal from the shards.
    std::mutex servers_mutex_;
    std::list<int> server_ids_;  // servers_mutex_
    // A leaf: never held with another lock of the registry.
    std::mutex clients_mutex_;
    std::map<std::string, size_t> clients_;  // clients_mutex_; places per address, none at 0
};

}  // namespace dms_streaming
}  // namespace mediasharedevice

#endif
