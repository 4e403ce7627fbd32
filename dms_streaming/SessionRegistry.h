#ifndef VRX_DMS_STREAMING_SESSIONREGISTRY_H
#define VRX_DMS_STREAMING_SESSIONREGISTRY_H

#include <boost/shared_ptr.hpp>
#include <list>
#include <map>
#include <mutex>
#include <vector>

#include "dms_streaming/StreamingServerInterface.h"

namespace mediasharedevice {
namespace dms_streaming {

// The sessions of the media service per listening server, the servers
// started, and the places reserved for requests being dispatched. Only
// bookkeeping: it never calls a session, and the caller destroys what it
// takes out, outside the lock.
class SessionRegistry {
  public:
    using SessionPtr = boost::shared_ptr<StreamingServerInterface>;

    // Takes a place among `limit` for a request being dispatched. False
    // when all are taken.
    bool Reserve(size_t limit);
    void ReleaseReservation();
    // Registers a session in the place reserved for it.
    void Insert(int server_id, int session_id, SessionPtr const& session);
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
    using SessionMap = std::map<int, SessionPtr>;

    // The session's place in its server's map; `sessions` null when the
    // server is unknown. mutex_ held.
    SessionMap::iterator Locate(int server_id, int session_id, SessionMap*& sessions);
    static void TakeAll(SessionMap& sessions, std::vector<SessionPtr>& out);

    std::mutex mutex_;
    std::map<int, SessionMap> servers_;  // mutex_
    std::list<int> server_ids_;          // mutex_
    size_t reserved_ = 0;                // mutex_
};

}  // namespace dms_streaming
}  // namespace mediasharedevice

#endif
