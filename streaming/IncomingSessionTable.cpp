/*
 * Each call on an id locks just the one shard that id maps to, so ids in different shards do not
 * wait on each other. A place reserved with a null session counts for Contains and Empty, while
 * Find and the two listings pass over it. The calls over the whole table visit the shards in turn,
 * one lock at a time, so their result is not a snapshot of a single moment.
 */
#include "streaming/IncomingSessionTable.h"

#include <algorithm>
#include <utility>

namespace vrx_upnp {
namespace streaming {

void IncomingSessionTable::Insert(int id, boost::shared_ptr<IncomingSession> session) {
    Shard& shard = ShardOf(id);
    std::lock_guard<std::mutex> lock(shard.mutex);
    shard.sessions[id] = std::move(session);
}

bool IncomingSessionTable::Fill(int id, boost::shared_ptr<IncomingSession> session) {
    Shard& shard = ShardOf(id);
    std::lock_guard<std::mutex> lock(shard.mutex);
    auto it = shard.sessions.find(id);
    // The place may have been removed by Take or TakeAll; inserting here would bring back an id
    // already taken out.
    if (it == shard.sessions.end()) {
        return false;
    }
    it->second = std::move(session);
    return true;
}

bool IncomingSessionTable::Find(int id, boost::shared_ptr<IncomingSession>& session) const {
    const Shard& shard = ShardOf(id);
    std::lock_guard<std::mutex> lock(shard.mutex);
    auto it = shard.sessions.find(id);
    // A reserved place counts as not found, so true always comes with a non-null session.
    if (it == shard.sessions.end() || !it->second) {
        return false;
    }
    session = it->second;
    return true;
}

bool IncomingSessionTable::Contains(int id) const {
    const Shard& shard = ShardOf(id);
    std::lock_guard<std::mutex> lock(shard.mutex);
    return shard.sessions.count(id) != 0;
}

boost::shared_ptr<IncomingSession> IncomingSessionTable::Take(int id) {
    Shard& shard = ShardOf(id);
    std::lock_guard<std::mutex> lock(shard.mutex);
    auto it = shard.sessions.find(id);
    if (it == shard.sessions.end()) {
        return nullptr;
    }
    // Erasing a reserved place returns null too, and makes a later Fill fail.
    boost::shared_ptr<IncomingSession> session = std::move(it->second);
    shard.sessions.erase(it);
    return session;
}

bool IncomingSessionTable::Empty() const {
    for (const Shard& shard : shards_) {
        std::lock_guard<std::mutex> lock(shard.mutex);
        if (!shard.sessions.empty()) {
            return false;
        }
    }
    return true;
}

namespace {

using Entries = std::vector<std::pair<int, boost::shared_ptr<IncomingSession>>>;

// Places held for sessions still being made are left out.
std::vector<boost::shared_ptr<IncomingSession>> InIdOrder(Entries all) {
    all.erase(std::remove_if(all.begin(), all.end(), [](const auto& e) { return !e.second; }),
              all.end());
    // Entries arrive shard by shard: ids 1, 2 and 16 come as 16, 1, 2, because 16 % 16 is shard 0.
    std::sort(all.begin(), all.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<boost::shared_ptr<IncomingSession>> sessions;
    sessions.reserve(all.size());
    for (auto& entry : all) {
        sessions.push_back(std::move(entry.second));
    }
    return sessions;
}

}  // namespace

std::vector<boost::shared_ptr<IncomingSession>> IncomingSessionTable::TakeAll() {
    Entries all;
    for (Shard& shard : shards_) {
        std::lock_guard<std::mutex> lock(shard.mutex);
        // The copies keep the sessions alive past the clear, so no session is destroyed under the
        // shard's lock.
        all.insert(all.end(), shard.sessions.begin(), shard.sessions.end());
        shard.sessions.clear();
    }
    return InIdOrder(std::move(all));
}

std::vector<boost::shared_ptr<IncomingSession>> IncomingSessionTable::List() const {
    Entries all;
    for (const Shard& shard : shards_) {
        std::lock_guard<std::mutex> lock(shard.mutex);
        all.insert(all.end(), shard.sessions.begin(), shard.sessions.end());
    }
    return InIdOrder(std::move(all));
}

}  // namespace streaming
}  // namespace vrx_upnp
