#include "dms_streaming/SessionRegistry.h"

#include <algorithm>

#include "utils/Log.h"

namespace mediasharedevice {
namespace dms_streaming {

using vrx_utils::log::ADAPTATION;
using vrx_utils::log::LEVEL_E;

// A failed exchange reloads `taken`, so the limit is tested again. With limit 8 and 7 taken, two
// racing threads may both read 7; one stores 8, the other then sees 8 and gets false.
bool SessionRegistry::Reserve(size_t limit) {
    size_t taken = places_.load(std::memory_order_relaxed);
    do {
        if (taken >= limit) {
            return false;
        }
    } while (!places_.compare_exchange_weak(taken, taken + 1, std::memory_order_relaxed));
    return true;
}

// Only for a reservation that never reached Insert: Insert uses it up even when the id is taken,
// and a second release would count the place twice.
void SessionRegistry::ReleaseReservation() {
    places_.fetch_sub(1, std::memory_order_relaxed);
}

bool SessionRegistry::ReserveForClient(std::string const& client, size_t limit) {
    if (client.empty()) {
        return true;
    }
    std::lock_guard<std::mutex> lock(clients_mutex_);
    size_t& held = clients_[client];
    if (held >= limit) {
        if (held == 0) {
            clients_.erase(client);
        }
        return false;
    }
    ++held;
    return true;
}

void SessionRegistry::ReleaseClientPlace(std::string const& client) {
    if (client.empty()) {
        return;
    }
    std::lock_guard<std::mutex> lock(clients_mutex_);
    auto it = clients_.find(client);
    if (it != clients_.end() && --it->second == 0) {
        clients_.erase(it);
    }
}

size_t SessionRegistry::ClientCount(std::string const& client) {
    std::lock_guard<std::mutex> lock(clients_mutex_);
    auto it = clients_.find(client);
    return it == clients_.end() ? 0 : it->second;
}

void SessionRegistry::FreeClients(std::vector<std::string> const& clients) {
    for (const std::string& client : clients) {
        ReleaseClientPlace(client);
    }
}

void SessionRegistry::Insert(int server_id, int session_id, SessionPtr const& session,
                             std::string const& client) {
    Shard& shard = ShardOf(session_id);
    std::unique_lock<std::mutex> lock(shard.mutex);
    if (shard.servers.count(server_id) == 0) {
        // The server's first session: rare, so all shards are visited.
        lock.unlock();
        {
            std::lock_guard<std::mutex> servers(servers_mutex_);
            AddToShardsLocked(server_id);
        }
        lock.lock();
    }
    if (shard.servers[server_id]
            .insert(std::make_pair(session_id, Entry{session, client}))
            .second) {
        sessions_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    // The id is taken: the reservations go, and no session comes.
    places_.fetch_sub(1, std::memory_order_relaxed);
    lock.unlock();
    ReleaseClientPlace(client);
}

void SessionRegistry::AddToShardsLocked(int server_id) {
    for (Shard& shard : shards_) {
        std::lock_guard<std::mutex> lock(shard.mutex);
        // Creates an empty map only where none exists, so two first sessions racing here do not
        // harm each other's entries.
        shard.servers[server_id];
    }
}

SessionRegistry::SessionMap::iterator SessionRegistry::Locate(Shard& shard, int server_id,
                                                              int session_id,
                                                              SessionMap*& sessions) {
    auto server = shard.servers.find(server_id);
    if (server == shard.servers.end()) {
        VRX_LOG(ADAPTATION, LEVEL_E, "Server not found!");
        sessions = nullptr;
        // This iterator belongs to no map and must not be compared; callers test `sessions` for
        // null first.
        return SessionMap::iterator();
    }
    sessions = &server->second;
    return sessions->find(session_id);
}

bool SessionRegistry::Find(int server_id, int session_id, SessionPtr& out) {
    Shard& shard = ShardOf(session_id);
    std::lock_guard<std::mutex> lock(shard.mutex);
    SessionMap* sessions = nullptr;
    auto it = Locate(shard, server_id, session_id, sessions);
    if (sessions == nullptr || it == sessions->end() || !it->second.session) {
        if (sessions != nullptr) {
            VRX_LOG(ADAPTATION, LEVEL_E, "Session not found!");
        }
        return false;
    }
    out = it->second.session;
    return true;
}

bool SessionRegistry::Take(int server_id, int session_id, SessionPtr& out) {
    std::string client;
    {
        Shard& shard = ShardOf(session_id);
        std::lock_guard<std::mutex> lock(shard.mutex);
        SessionMap* sessions = nullptr;
        auto it = Locate(shard, server_id, session_id, sessions);
        if (sessions == nullptr || it == sessions->end()) {
            return false;
        }
        out.swap(it->second.session);
        client.swap(it->second.client);
        sessions->erase(it);
        Free(1);
    }
    ReleaseClientPlace(client);
    return out != nullptr;
}

void SessionRegistry::Free(size_t count) {
    // Sessions first: never more of them than places.
    sessions_.fetch_sub(count, std::memory_order_relaxed);
    places_.fetch_sub(count, std::memory_order_relaxed);
}

size_t SessionRegistry::Count() {
    return sessions_.load(std::memory_order_relaxed);
}

// A server counts if AddServer listed it or if a session was inserted for it.
bool SessionRegistry::HasServer(int server_id) {
    std::lock_guard<std::mutex> servers(servers_mutex_);
    if (std::find(server_ids_.begin(), server_ids_.end(), server_id) != server_ids_.end()) {
        return true;
    }
    // Servers arrive in and leave the shards under servers_mutex_, all at
    // once: the first shard tells for all.
    Shard& first = shards_.front();
    std::lock_guard<std::mutex> lock(first.mutex);
    return first.servers.count(server_id) != 0;
}

void SessionRegistry::AddServer(int server_id) {
    std::lock_guard<std::mutex> lock(servers_mutex_);
    server_ids_.push_back(server_id);
}

void SessionRegistry::TakeAll(int server_id, SessionMap& sessions, std::vector<Taken>& out) {
    for (auto& entry : sessions) {
        out.push_back(Taken{{server_id, entry.first},
                            std::move(entry.second.session),
                            std::move(entry.second.client)});
    }
    Free(sessions.size());
    sessions.clear();
}

void SessionRegistry::TakeServerLocked(int server_id, std::vector<Taken>& out) {
    for (Shard& shard : shards_) {
        std::lock_guard<std::mutex> lock(shard.mutex);
        auto server = shard.servers.find(server_id);
        if (server != shard.servers.end()) {
            TakeAll(server_id, server->second, out);
            shard.servers.erase(server);
        }
    }
}

std::vector<SessionRegistry::SessionPtr> SessionRegistry::InOrder(std::vector<Taken>& taken) {
    // By server, then by session, as one map held them.
    std::sort(taken.begin(), taken.end(),
              [](const Taken& a, const Taken& b) { return a.key < b.key; });
    std::vector<SessionPtr> sessions;
    sessions.reserve(taken.size());
    std::vector<std::string> clients;
    for (Taken& t : taken) {
        if (t.session) {
            sessions.push_back(std::move(t.session));
        }
        clients.push_back(std::move(t.client));
    }
    FreeClients(clients);
    return sessions;
}

std::vector<SessionRegistry::SessionPtr> SessionRegistry::DropServer(int server_id) {
    std::vector<Taken> dropped;
    {
        std::lock_guard<std::mutex> lock(servers_mutex_);
        auto id = std::find(server_ids_.begin(), server_ids_.end(), server_id);
        // A server that was not listed yields nothing, and sessions inserted under its id stay
        // registered.
        if (id == server_ids_.end()) {
            return {};
        }
        server_ids_.erase(id);
        TakeServerLocked(server_id, dropped);
    }
    return InOrder(dropped);
}

std::vector<SessionRegistry::SessionPtr> SessionRegistry::DropServers() {
    std::vector<Taken> dropped;
    {
        std::lock_guard<std::mutex> lock(servers_mutex_);
        for (int id : server_ids_) {
            TakeServerLocked(id, dropped);
        }
        server_ids_.clear();
    }
    return InOrder(dropped);
}

// Walks the shards rather than the server list, so sessions of servers that were never added are
// taken too. Reservations not yet inserted keep their places.
std::vector<SessionRegistry::SessionPtr> SessionRegistry::Clear() {
    std::vector<Taken> dropped;
    {
        std::lock_guard<std::mutex> servers(servers_mutex_);
        for (Shard& shard : shards_) {
            std::lock_guard<std::mutex> lock(shard.mutex);
            for (auto& server : shard.servers) {
                TakeAll(server.first, server.second, dropped);
            }
            shard.servers.clear();
        }
    }
    return InOrder(dropped);
}

}  // namespace dms_streaming
}  // namespace mediasharedevice
