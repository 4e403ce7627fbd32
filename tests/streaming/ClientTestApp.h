/*
 * Static callbacks find the one ClientApp through Get(), write into a ClientLog per client id
 * under a single mutex and wake the tests blocked in WaitFor. A test calls Reset, stores a Plan if
 * the request has a body, sends a record made by NewRequest and waits for the client to end. The
 * body then drives itself: the head's sent callback or a 100 answer starts SendNext, and each
 * later sent callback asks for the next piece. Plan therefore has to come before Send, or the
 * first of these callbacks may find nothing to send.
 */
#ifndef VRX_TESTS_STREAMING_CLIENTTESTAPP_H
#define VRX_TESTS_STREAMING_CLIENTTESTAPP_H

// An application of the asynchronous client for tests: records every
// callback per client id and sends a planned request body, piece by piece
// from payload_sent (after a "100" answer when the request expects one).

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "streaming/StreamingAPI.h"

namespace vrx_test_clients {

using namespace vrx_upnp::streaming;

struct ClientLog {
    std::vector<unsigned int> statuses;  // one per response_received
    std::vector<bool> head_complete;
    // Stays -1 until a head other than a 100 has arrived.
    long long content_length = -1;
    std::string transfer_encoding;
    std::string body;
    int payloads = 0;
    bool complete = false;  // the last response_received / payload_received said so
    std::vector<int> exceptions;
    std::vector<unsigned int> sent;
    std::vector<int> handler_ids;
    // An exception also counts as the end, so a waiting test wakes on failure; it must look at
    // exceptions to tell the two apart.
    bool Ended() const { return complete || !exceptions.empty(); }
};

class ClientApp {
  public:
    static ClientApp& Get() {
        // One instance serves all tests of the process, since the plain function pointers in Table
        // carry no context; Reset separates the tests.
        static ClientApp app;
        return app;
    }
    static ClientAppCallbacks Table() {
        return ClientAppCallbacks{&OnException, &OnResponse, &OnPayload, &OnSent};
    }

    void Reset() {
        // A callback arriving later creates its client's entry anew, so the earlier sessions
        // should be over before this is called.
        std::lock_guard<std::mutex> lock(mu_);
        logs_.clear();
        plans_.clear();
        on_payload_ = nullptr;
    }
    // The request body of `client`, in pieces; sent after the head was
    // written, or after a "100" answer when `after_continue`.
    void Plan(int client, std::vector<std::string> pieces, bool after_continue) {
        std::lock_guard<std::mutex> lock(mu_);
        plans_[client] = Plan_{std::move(pieces), after_continue, 0};
    }
    // Called (without the app's lock) after each payload_received.
    void OnEachPayload(std::function<void(int client)> f) {
        std::lock_guard<std::mutex> lock(mu_);
        on_payload_ = std::move(f);
    }
    ClientLog Log(int client) {
        std::lock_guard<std::mutex> lock(mu_);
        return logs_[client];
    }
    // pred runs with mu_ held, and mu_ is not recursive: it must read through LogLocked, because
    // Log would lock again. The result is false if the bound passes first.
    bool WaitFor(const std::function<bool()>& pred,
                 std::chrono::milliseconds bound = std::chrono::seconds(30)) {
        std::unique_lock<std::mutex> lock(mu_);
        return cv_.wait_for(lock, bound, pred);
    }
    bool WaitEnded(int client) {
        return WaitFor([&] { return logs_[client].Ended(); });
    }
    ClientLog& LogLocked(int client) { return logs_[client]; }

  private:
    struct Plan_ {
        std::vector<std::string> pieces;
        bool after_continue = false;
        std::size_t next = 0;
    };

    void SendNext(int client) {
        void* data = nullptr;
        unsigned int length = 0;
        bool last = false;
        {
            std::lock_guard<std::mutex> lock(mu_);
            auto it = plans_.find(client);
            // Ends the chain: the sent callback of the last piece comes here too and finds next
            // equal to the number of pieces.
            if (it == plans_.end() || it->second.next >= it->second.pieces.size()) {
                return;
            }
            Plan_& p = it->second;
            const std::string& piece = p.pieces[p.next];
            // With three pieces next goes to 1, 2 and 3, and last turns true at 3.
            last = ++p.next == p.pieces.size();
            length = static_cast<unsigned int>(piece.size());
            if (last) {
                // The last piece is handed over on success, so it needs a heap copy of its own;
                // the extra byte keeps the size above zero for an empty piece.
                data = std::malloc(piece.size() + 1);
                std::memcpy(data, piece.data(), piece.size());
            } else {
                data = const_cast<char*>(piece.data());  // lives in the plan
            }
        }
        // Called without mu_, which the callbacks need.
        const int rc = SendHTTPPayload(kClientServerId, client, data, length, last);
        if (rc != 0 && last) {
            std::free(data);
        }
    }
    bool WantsBodyNow(int client, bool after_continue_event) {
        std::lock_guard<std::mutex> lock(mu_);
        auto it = plans_.find(client);
        return it != plans_.end() && it->second.after_continue == after_continue_event;
    }

    static void OnException(int server, int client, HTTPException code) {
        ClientApp& app = Get();
        std::lock_guard<std::mutex> lock(app.mu_);
        ClientLog& log = app.logs_[client];
        log.exceptions.push_back(code);
        log.handler_ids.push_back(server);
        app.cv_.notify_all();
    }
    static void OnResponse(int server, int client, ResHeaderInfo* header, void* body,
                           unsigned int length, bool complete) {
        ClientApp& app = Get();
        const unsigned int status = header->status_code;
        {
            std::lock_guard<std::mutex> lock(app.mu_);
            ClientLog& log = app.logs_[client];
            log.statuses.push_back(status);
            log.head_complete.push_back(complete);
            log.handler_ids.push_back(server);
            // A 100 is only an interim answer: its status is kept, but it must not mark the client
            // complete or overwrite the final head's data.
            if (status != 100) {
                log.content_length = header->content_length;
                log.transfer_encoding =
                    header->transfer_encoding != nullptr ? header->transfer_encoding : "";
                log.body.append(static_cast<char*>(body), length);
                log.complete = complete;
            }
            app.cv_.notify_all();
        }
        // Header and body are the application's to free, so status was copied first for the test
        // below.
        FreeResponseHeader(header);
        std::free(body);
        if (status == 100 && app.WantsBodyNow(client, true)) {
            app.SendNext(client);
        }
    }
    static void OnPayload(int, int client, void* body, unsigned int length, bool complete) {
        ClientApp& app = Get();
        std::function<void(int)> hook;
        {
            std::lock_guard<std::mutex> lock(app.mu_);
            ClientLog& log = app.logs_[client];
            log.body.append(static_cast<char*>(body), length);
            ++log.payloads;
            log.complete = complete;
            // Copied under the lock, so a Reset meanwhile cannot destroy the function while it
            // runs.
            hook = app.on_payload_;
            app.cv_.notify_all();
        }
        std::free(body);
        if (hook) {
            hook(client);
        }
    }
    static void OnSent(int, int client, unsigned int bytes) {
        ClientApp& app = Get();
        {
            std::lock_guard<std::mutex> lock(app.mu_);
            app.logs_[client].sent.push_back(bytes);
            app.cv_.notify_all();
        }
        // A count of 0 reports the written head and starts the body only if the plan does not wait
        // for a 100. A positive count reports a piece, which calls for the next.
        if (bytes > 0 || app.WantsBodyNow(client, false)) {
            app.SendNext(client);
        }
    }

    std::mutex mu_;
    std::condition_variable cv_;
    std::map<int, ClientLog> logs_;
    std::map<int, Plan_> plans_;
    std::function<void(int)> on_payload_;
};

// A request record (release with FreeRequestHeader).
inline ReqHeaderInfo* NewRequest(vrx_upnp::utils::HTTPRequest type, const std::string& uri,
                                 const std::vector<std::pair<std::string, std::string>>& extra = {},
                                 long long content_length = 0, const char* expect = nullptr,
                                 const char* transfer_encoding = nullptr) {
    ReqHeaderInfo* h = static_cast<ReqHeaderInfo*>(std::malloc(sizeof(ReqHeaderInfo)));
    InitializeRequestHeaderInfo(h);
    h->request_type = type;
    h->uri = strdup(uri.c_str());
    h->version = HTTP_1_1;
    h->host = strdup("127.0.0.1");
    h->user_agent = strdup("TessarynTestClient/1.0");
    h->content_length = content_length;
    h->expect = expect != nullptr ? strdup(expect) : nullptr;
    h->transfer_encoding = transfer_encoding != nullptr ? strdup(transfer_encoding) : nullptr;
    // tail points at the link to fill next, which keeps the order of extra and needs no special
    // case for the first entry.
    stArgument** tail = &h->additional_headers;
    for (const auto& e : extra) {
        stArgument* a = static_cast<stArgument*>(std::malloc(sizeof(stArgument)));
        a->name = strdup(e.first.c_str());
        a->value = strdup(e.second.c_str());
        a->next = nullptr;
        *tail = a;
        tail = &a->next;
    }
    return h;
}

// Sends the request and frees the record.
inline int Send(int client, ReqHeaderInfo* request) {
    const int rc = SendHTTPRequest(client, request);
    FreeRequestHeader(request);
    return rc;
}

inline int CountRunning(int direction) {
    stRunningSession* list = nullptr;
    if (GetRunningSessionInfo(&list) != 0) {
        // -1 differs from 0, so a failed query keeps NoClientSessionLeft polling instead of
        // passing as no sessions.
        return -1;
    }
    int n = 0;
    for (stRunningSession* s = list; s != nullptr; s = s->next) {
        n += s->direction == direction ? 1 : 0;
    }
    FreeRunningSession(list);
    return n;
}

// Waits (bounded) until no client session is listed.
inline bool NoClientSessionLeft() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (CountRunning(1) != 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace vrx_test_clients

#endif
