#include "dms_streaming/SessionRegistry.h"

#include <algorithm>

#include "utils/Log.h"

namespace mediasharedevice {
namespace dms_streaming {

using vrx_utils::log::ADAPTATION;
using vrx_utils::log::LEVEL_E;

bool SessionRegistry::Reserve(size_t limit) {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t count = reserved_;
    for (const auto& server : servers_) {
        count += server.second.size();
    }
    if (count >= limit) {
        return false;
    }
    ++reserved_;
    return true;
}

void SessionRegistry::ReleaseReservation() {
    std::lock_guard<std::mutex> lock(mutex_);
    --reserved_;
}

void SessionRegistry::Insert(int server_id, int session_id, SessionPtr const& session) {
    std::lock_guard<std::mutex> lock(mutex_);
    --reserved_;
    servers_[server_id].insert(std::make_pair(session_id, session));
}

SessionRegistry::SessionMap::iterator SessionRegistry::Locate(int server_id, int session_id,
                                                              SessionMap*& sessions) {
    auto server = servers_.find(server_id);
    if (server == servers_.end()) {
        VRX_LOG(ADAPTATION, LEVEL_E, "Server not found!");
        sessions = nullptr;
        return SessionMap::iterator();
    }
    sessions = &server->second;
    return sessions->find(session_id);
}

bool SessionRegistry::Find(int server_id, int session_id, SessionPtr& out) {
    std::lock_guard<std::mutex> lock(mutex_);
    SessionMap* sessions = nullptr;
    auto it = Locate(server_id, session_id, sessions);
    if (sessions == nullptr || it == sessions->end() || !it->second) {
        if (sessions != nullptr) {
            VRX_LOG(ADAPTATION, LEVEL_E, "Session not found!");
        }
        return false;
    }
    out = it->second;
    return true;
}

bool SessionRegistry::Take(int server_id, int session_id, SessionPtr& out) {
    std::lock_guard<std::mutex> lock(mutex_);
    SessionMap* sessions = nullptr;
    auto it = Locate(server_id, session_id, sessions);
    if (sessions == nullptr || it == sessions->end()) {
        return false;
    }
    out.swap(it->second);
    sessions->erase(it);
    return out != nullptr;
}

size_t SessionRegistry::Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t count = 0;
    for (const auto& server : servers_) {
        count += server.second.size();
    }
    return count;
}

bool SessionRegistry::HasServer(int server_id) {
    std::lock_guard<std::mutex> lock(mutex_);
    return servers_.count(server_id) != 0 ||
           std::find(server_ids_.begin(), server_ids_.end(), server_id) != server_ids_.end();
}

void SessionRegistry::AddServer(int server_id) {
    std::lock_guard<std::mutex> lock(mutex_);
    server_ids_.push_back(server_id);
}

void SessionRegistry::TakeAll(SessionMap& sessions, std::vector<SessionPtr>& out) {
    for (auto& entry : sessions) {
        if (entry.second) {
            out.push_back(entry.second);
        }
    }
    sessions.clear();
}

std::vector<SessionRegistry::SessionPtr> SessionRegistry::DropServer(int server_id) {
    std::vector<SessionPtr> dropped;
    std::lock_guard<std::mutex> lock(mutex_);
    auto id = std::find(server_ids_.begin(), server_ids_.end(), server_id);
    if (id == server_ids_.end()) {
        return dropped;
    }
    server_ids_.erase(id);
    auto server = servers_.find(server_id);
    if (server != servers_.end()) {
        TakeAll(server->second, dropped);
        servers_.erase(server);
    }
    return dropped;
}

std::vector<SessionRegistry::SessionPtr> SessionRegistry::DropServers() {
    std::vector<SessionPtr> dropped;
    std::lock_guard<std::mutex> lock(mutex_);
    for (int id : server_ids_) {
        auto server = servers_.find(id);
        if (server != servers_.end()) {
            TakeAll(server->second, dropped);
            servers_.erase(server);
        }
    }
    server_ids_.clear();
    return dropped;
}

std::vector<SessionRegistry::SessionPtr> SessionRegistry::Clear() {
    std::vector<SessionPtr> dropped;
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& server : servers_) {
        TakeAll(server.second, dropped);
    }
    servers_.clear();
    return dropped;
}

}  // namespace dms_streaming
}  // namespace mediasharedevice
