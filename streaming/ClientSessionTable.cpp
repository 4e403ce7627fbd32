/*
 * Keeps running client sessions in two maps, asynchronous and blocking, that draw on one range of
 * ids. Each map has its own lock, and only the choice of an id needs both. Lookups copy the shared
 * pointer out, so a session found stays usable while another thread removes it from the table.
 * Removal takes the entry out under the lock and closes the session afterwards.
 */
#include "streaming/ClientSessionTable.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "streaming/StreamingRecords.h"
#include "utils/StringUtils.h"

namespace vrx_upnp {
namespace streaming {

// The id is not reserved in either map until Insert or InsertSync is called. The count has moved
// on, though, so following calls offer other ids until it comes round again.
int ClientSessionTable::NextClientId() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::lock_guard<std::mutex> sync_lock(sync_mutex_);
    // An id whose session still runs after the count wrapped is skipped.
    for (int tries = kFirstClientId; tries < kClientIdLimit; ++tries) {
        // The loop makes 899 tries, one full round. With next_id_ at 999 and 999 free, the call
        // returns 999 and the next begins at 101; if 101 is still in use, that one returns 102.
        const int id = next_id_;
        ++next_id_;
        if (next_id_ >= kClientIdLimit) {
            next_id_ = kFirstClientId;
        }
        if (sessions_.count(id) == 0 && sync_sessions_.count(id) == 0) {
            return id;
        }
    }
    return -1;
}

void ClientSessionTable::Insert(int client_id, const boost::shared_ptr<OutgoingSession>& session) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Replaces an entry already under this id without closing it, so the id should come from
    // NextClientId.
    sessions_[client_id] = session;
}

void ClientSessionTable::InsertSync(int client_id,
                                    const boost::shared_ptr<OutgoingSyncSession>& session) {
    std::lock_guard<std::mutex> lock(sync_mutex_);
    sync_sessions_[client_id] = session;
}

bool ClientSessionTable::Find(int client_id, boost::shared_ptr<OutgoingSession>& session) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = sessions_.find(client_id);
    // On a miss the caller's `session` is left as it was.
    if (it == sessions_.end()) {
        return false;
    }
    session = it->second;
    return true;
}

bool ClientSessionTable::FindSync(int client_id, boost::shared_ptr<OutgoingSyncSession>& session) {
    std::lock_guard<std::mutex> lock(sync_mutex_);
    auto it = sync_sessions_.find(client_id);
    if (it == sync_sessions_.end()) {
        return false;
    }
    session = it->second;
    return true;
}

bool ClientSessionTable::Remove(int client_id) {
    // Closed outside the table's locks: closing takes the session's own.
    boost::shared_ptr<OutgoingSession> session;
    {
        // Finding and erasing under one lock means that of two concurrent calls for an id only one
        // gets the session and closes it; the other goes on to the blocking map.
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = sessions_.find(client_id);
        if (it != sessions_.end()) {
            session = it->second;
            sessions_.erase(it);
        }
    }
    if (session) {
        session->CloseConnection();
        return true;
    }
    boost::shared_ptr<OutgoingSyncSession> sync;
    {
        std::lock_guard<std::mutex> lock(sync_mutex_);
        auto it = sync_sessions_.find(client_id);
        if (it != sync_sessions_.end()) {
            sync = it->second;
            sync_sessions_.erase(it);
        }
    }
    if (sync) {
        sync->CloseConnection();
        return true;
    }
    return false;
}

void ClientSessionTable::RemoveAll() {
    std::map<int, boost::shared_ptr<OutgoingSession>> sessions;
    std::map<int, boost::shared_ptr<OutgoingSyncSession>> sync_sessions;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Swapping empties the table in one step. A session inserted after it belongs to the new
        // content and is not closed here.
        sessions.swap(sessions_);
    }
    {
        std::lock_guard<std::mutex> lock(sync_mutex_);
        sync_sessions.swap(sync_sessions_);
    }
    for (auto& entry : sessions) {
        entry.second->CloseConnection();
    }
    for (auto& entry : sync_sessions) {
        entry.second->CloseConnection();
    }
}

int ClientSessionTable::AppendRunning(stRunningSession** list) {
    if (list == nullptr) {
        return 1;
    }
    // Addresses are copied first so that the list is built without a lock. The maps are read one
    // after the other, so the result is not a snapshot of both at one moment.
    std::vector<std::string> ips;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& entry : sessions_) {
            std::string ip;
            // Called under the table's lock, so it must not lead back into this table.
            entry.second->GetOutgoingSessionIp(ip);
            ips.push_back(ip);
        }
    }
    {
        std::lock_guard<std::mutex> lock(sync_mutex_);
        for (auto& entry : sync_sessions_) {
            std::string ip;
            entry.second->GetOutgoingSessionIp(ip);
            ips.push_back(ip);
        }
    }
    // `tail` points at the link to fill rather than at a node, so an empty list needs no special
    // case and nodes already present stay in front.
    stRunningSession** tail = list;
    while (*tail != nullptr) {
        tail = &(*tail)->next;
    }
    for (const std::string& ip : ips) {
        stRunningSession* node =
            static_cast<stRunningSession*>(std::malloc(sizeof(stRunningSession)));
        if (node == nullptr) {
            FreeRunningSession(*list);
            *list = nullptr;
            return 1;
        }
        // A session not yet connected to any address is listed without one.
        node->client_ip = utils::StringUtils::GetValue(ip);
        node->direction = 1;
        // Set before the node is linked: malloc leaves it undefined, and FreeRunningSession needs
        // a terminated list if the next allocation fails.
        node->next = nullptr;
        *tail = node;
        tail = &node->next;
    }
    return 0;
}

}  // namespace streaming
}  // namespace vrx_upnp
