#ifndef VRX_STREAMING_CLIENTSESSIONTABLE_H
#define VRX_STREAMING_CLIENTSESSIONTABLE_H

#include <boost/shared_ptr.hpp>
#include <map>
#include <mutex>

#include "streaming/OutgoingSession.h"
#include "streaming/OutgoingSyncSession.h"
#include "streaming/StreamingTypes.h"
#include "utils/Export.h"

namespace vrx_upnp {
namespace streaming {

// Client ids run from 101 to 999, then from 101 again; the asynchronous and
// the blocking clients share them.
constexpr int kFirstClientId = 101;
constexpr int kClientIdLimit = 1000;

// The streaming manager's client sessions: the asynchronous and the
// blocking ones by client id. Lock order: mutex_ before sync_mutex_; no
// session is called under either except to close it.
class VRX_API ClientSessionTable {
  public:
    // The next free client id, or -1 when every id is taken.
    int NextClientId();
    void Insert(int client_id, const boost::shared_ptr<OutgoingSession>& session);
    void InsertSync(int client_id, const boost::shared_ptr<OutgoingSyncSession>& session);
    bool Find(int client_id, boost::shared_ptr<OutgoingSession>& session);
    bool FindSync(int client_id, boost::shared_ptr<OutgoingSyncSession>& session);
    // Closes the session of either kind and forgets it; false when there
    // is none.
    bool Remove(int client_id);
    // Closes and forgets every session.
    void RemoveAll();
    // Appends a direction-1 node per session to *list. 0, or 1 when memory
    // runs out (the whole list is released then).
    int AppendRunning(stRunningSession** list);

  private:
    std::mutex mutex_;  // guards next_id_ and sessions_
    int next_id_ = kFirstClientId;
    std::map<int, boost::shared_ptr<OutgoingSession>> sessions_;
    std::mutex sync_mutex_;  // guards sync_sessions_
    std::map<int, boost::shared_ptr<OutgoingSyncSession>> sync_sessions_;
};

}  // namespace streaming
}  // namespace vrx_upnp

#endif
