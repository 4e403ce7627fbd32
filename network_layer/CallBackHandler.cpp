#include "network_layer/CallBackHandler.h"

#include <cerrno>
#include <exception>
#include <mutex>

#include <boost/asio/post.hpp>
#include <boost/bind/bind.hpp>
#include <boost/thread/exceptions.hpp>

#include "network_layer/FaultResponses.h"
#include "network_layer/IncomingTCPSession.h"
#include "network_layer/NetworkLayerApi.h"
#include "network_layer/RequestPattern.h"
#include "utils/Log.h"
#include "utils/Singleton.h"
#include "utils/ThreadStack.h"

namespace vrx_upnp {
namespace network_layer {

using utils::HTTPInfo;
using vrx_utils::log::LEVEL_D;
using vrx_utils::log::LEVEL_E;
using vrx_utils::log::LEVEL_S;
using vrx_utils::log::NETWORK_LAYER;

namespace {
// The counter is advanced before it is returned, so the first id is 200 + 2 = 202.
constexpr int kFirstHandlerIdBase = 200;
constexpr int kHandlerIdStep = 2;

template <typename Pair>
bool AnyPatternMatches(const Pair& record, const RequestFields& fields) {
    for (const std::string& pattern : record.patterns) {
        if (RequestPattern::Matches(pattern, fields)) {
            return true;
        }
    }
    return false;
}

// A TCP listener failed before it answered: the request still gets one.
void AnswerFailedRequest(void* session) {
    IncomingTCPSession::AnswerIfUnanswered(session, kListenerFailedResponse);
}
}  // namespace

CallBackHandler* CallBackHandler::GetInstance() {
    return utils::Singleton<CallBackHandler>::Get();
}

CallBackHandler* CallBackHandler::PeekInstance() {
    return utils::Singleton<CallBackHandler>::Peek();
}

void CallBackHandler::DestroyInstance() {
    utils::Singleton<CallBackHandler>::Destroy();
}

// The work guards keep run() from returning while a service has no jobs; without them the dispatch
// threads would end as soon as they were idle. No thread runs until StartCallbackThreads.
CallBackHandler::CallBackHandler()
    : next_handler_id_(kFirstHandlerIdBase),
      tcp_work_(tcp_service_.get_executor()),
      udp_work_(udp_service_.get_executor()),
      response_work_(response_service_.get_executor()),
      threads_(new boost::thread_group()),
      running_(false) {}

CallBackHandler::~CallBackHandler() {
    // Callers stop the threads first; should they not have, the threads
    // must still not outlive the services (unless this is one of them).
    tcp_service_.stop();
    udp_service_.stop();
    response_service_.stop();
    {
        std::lock_guard<std::mutex> lock(threads_mutex_);
        if (!threads_->is_this_thread_in()) {
            threads_->join_all();
        }
    }
    // Requests never dispatched still own their connection handles.
    for (auto& pending : tcp_requests_) {
        IncomingTCPSession::ReleaseHandle(pending.session);
    }
}

void CallBackHandler::StartCallbackThreads() {
    std::lock_guard<std::mutex> lock(threads_mutex_);
    if (running_) {
        return;
    }
    Service* services[] = {&tcp_service_, &udp_service_, &response_service_};
    const int counts[] = {kTcpDispatchThreads, kUdpDispatchThreads, kResponseDispatchThreads};
    for (int s = 0; s < 3; ++s) {
        services[s]->restart();
        for (int i = 0; i < counts[s]; ++i) {
            Service* service = services[s];
            threads_->add_thread(
                new boost::thread(utils::StackAttributes(utils::kCallbackThreadStack),
                                  [service] { service->run(); }));
        }
    }
    running_ = true;
}

bool CallBackHandler::IsDispatchThread() {
    std::lock_guard<std::mutex> lock(threads_mutex_);
    return threads_->is_this_thread_in();
}

void CallBackHandler::StopCallbackThreads() {
    std::lock_guard<std::mutex> lock(threads_mutex_);
    if (threads_->is_this_thread_in()) {
        throw boost::thread_resource_error(EDEADLK, "boost thread: trying joining itself");
    }
    tcp_service_.stop();
    udp_service_.stop();
    response_service_.stop();
    threads_->join_all();
    threads_.reset(new boost::thread_group());
    running_ = false;

    // Their jobs were dropped with the services: answer nothing, but do not
    // keep connections open for requests that will never be dispatched.
    std::list<PendingTcpRequest> dropped;
    {
        std::lock_guard<std::mutex> tcp_lock(tcp_mutex_);
        dropped.swap(tcp_requests_);
    }
    for (auto& pending : dropped) {
        IncomingTCPSession::ReleaseHandle(pending.session);
    }
    std::lock_guard<std::mutex> udp_lock(udp_mutex_);
    udp_requests_.clear();
}

int CallBackHandler::NextHandlerId() {
    std::lock_guard<std::mutex> lock(id_mutex_);
    next_handler_id_ += kHandlerIdStep;
    return next_handler_id_;
}

int CallBackHandler::RegisterTCPPattern(std::vector<std::string> patterns,
                                        boost::shared_ptr<TCPRequestListener> listener, int& id,
                                        std::size_t maxBodyBytes) {
    if (patterns.empty() || !listener) {
        id = -1;
        return 1;
    }
    id = NextHandlerId();
    std::lock_guard<std::mutex> lock(tcp_mutex_);
    tcp_patterns_.push_back(
        TCPPatternCallbackPair{id, std::move(patterns), std::move(listener), maxBodyBytes});
    return 0;
}

int CallBackHandler::RegisterUDPPattern(std::vector<std::string> patterns,
                                        boost::shared_ptr<UDPRequestListener> listener, int& id) {
    if (patterns.empty() || !listener) {
        id = -1;
        return 1;
    }
    id = NextHandlerId();
    std::lock_guard<std::mutex> lock(udp_mutex_);
    udp_patterns_.push_back(UDPPatternCallbackPair{id, std::move(patterns), std::move(listener)});
    return 0;
}

// Both kinds draw from one counter, so an id is in at most one of the two lists. The inner scope
// gives up udp_mutex_ before tcp_mutex_ is taken.
int CallBackHandler::UnRegisterPattern(const int& id) {
    {
        std::lock_guard<std::mutex> lock(udp_mutex_);
        for (auto it = udp_patterns_.begin(); it != udp_patterns_.end(); ++it) {
            if (it->handler_id == id) {
                udp_patterns_.erase(it);
                return 0;
            }
        }
    }
    std::lock_guard<std::mutex> lock(tcp_mutex_);
    for (auto it = tcp_patterns_.begin(); it != tcp_patterns_.end(); ++it) {
        if (it->handler_id == id) {
            tcp_patterns_.erase(it);
            return 0;
        }
    }
    return 1;
}

int CallBackHandler::InvokeTCPRequestHandler(boost::shared_ptr<HTTPInfo>& request, void* session) {
    std::string client_ip;
    if (request) {
        request->GetClientIpAddress(client_ip);
    }
    std::lock_guard<std::mutex> lock(tcp_mutex_);
    if (tcp_requests_.size() >= kMaxPendingTcpRequests) {
        VRX_LOG(NETWORK_LAYER, LEVEL_E, "TCP dispatch queue full (%zu), refusing request from %s",
                kMaxPendingTcpRequests, client_ip.c_str());
        return kTcpQueueFull;
    }
    std::size_t from_client = 0;
    for (const PendingTcpRequest& pending : tcp_requests_) {
        if (pending.client_ip == client_ip) {
            ++from_client;
        }
    }
    if (from_client >= kMaxPendingTcpRequestsPerClient) {
        VRX_LOG(NETWORK_LAYER, LEVEL_E, "%zu requests of %s already queued, refusing another",
                from_client, client_ip.c_str());
        return kTcpQueueFull;
    }
    tcp_requests_.push_back(PendingTcpRequest{request, session, client_ip});
    boost::asio::post(tcp_service_, [this] { InvokeUpperLayerTCPRequestListener(); });
    return kTcpRequestQueued;
}

std::size_t CallBackHandler::PendingTcpRequestCount() {
    std::lock_guard<std::mutex> lock(tcp_mutex_);
    return tcp_requests_.size();
}

std::size_t CallBackHandler::BodyLimitFor(const HTTPInfo& request) {
    RequestFields fields;
    if (!RequestPattern::FieldsOf(request, fields)) {
        return kDefaultMaxRequestBodyBytes;
    }
    std::lock_guard<std::mutex> lock(tcp_mutex_);
    for (const TCPPatternCallbackPair& record : tcp_patterns_) {
        if (AnyPatternMatches(record, fields)) {
            return record.max_body_bytes;
        }
    }
    return kDefaultMaxRequestBodyBytes;
}

int CallBackHandler::InvokeUDPRequestHandler(boost::shared_ptr<HTTPInfo>& request) {
    std::lock_guard<std::mutex> lock(udp_mutex_);
    // With 1023 waiting the request is still accepted; with 1024 it is refused and no job is
    // posted, so jobs and entries stay paired.
    if (udp_requests_.size() >= kMaxPendingUdpRequests) {
        // Datagrams arriving faster than the listeners take them would pile
        // up without bound; drop them as a full socket buffer would.
        return 1;
    }
    udp_requests_.push_back(request);
    boost::asio::post(udp_service_, [this] { InvokeUpperLayerUDPRequestListener(); });
    return 0;
}

void CallBackHandler::InvokeUpperLayerTCPRequestListener() {
    PendingTcpRequest pending;
    {
        std::lock_guard<std::mutex> lock(tcp_mutex_);
        if (tcp_requests_.empty()) {
            VRX_LOG(NETWORK_LAYER, LEVEL_D,
                    "[InvokeUpperLayerTCPRequestListener] empty incoming tcp packet list!");
            return;
        }
        pending = tcp_requests_.front();
        tcp_requests_.pop_front();
    }
    RequestFields fields;
    const bool parsed = pending.request && RequestPattern::FieldsOf(*pending.request, fields);
    if (pending.request && !parsed) {
        VRX_LOG(NETWORK_LAYER, LEVEL_D, "Get Header failed.");
    }
    boost::shared_ptr<TCPRequestListener> listener;
    if (parsed) {
        std::lock_guard<std::mutex> lock(tcp_mutex_);
        for (const TCPPatternCallbackPair& record : tcp_patterns_) {
            if (AnyPatternMatches(record, fields)) {
                listener = record.listener;
                break;
            }
        }
    }
    if (listener) {
        // A listener that throws must not leave its client waiting for good
        // (nor end this thread).
        try {
            listener->OnTCPRequestReceived(pending.request, pending.session);
        } catch (const std::exception& e) {
            VRX_LOG(NETWORK_LAYER, LEVEL_E, "TCP request listener failed: %s", e.what());
            AnswerFailedRequest(pending.session);
        } catch (...) {
            VRX_LOG(NETWORK_LAYER, LEVEL_E, "TCP request listener failed");
            AnswerFailedRequest(pending.session);
        }
        return;
    }
    VRX_LOG(NETWORK_LAYER, LEVEL_E, "ERROR, no valid listeners found!!");
    std::string* fault = new std::string(kUnmatchedRequestResponse);
    const int length = static_cast<int>(fault->size());
    if (SendResponsePacket(fault, length, pending.session) != 0) {
        delete fault;  // not taken over
    }
}

void CallBackHandler::InvokeUpperLayerUDPRequestListener() {
    boost::shared_ptr<HTTPInfo> request;
    {
        std::lock_guard<std::mutex> lock(udp_mutex_);
        if (udp_requests_.empty()) {
            VRX_LOG(NETWORK_LAYER, LEVEL_D,
                    "[InvokeUpperLayerUDPRequestListener] empty udp packet list!");
            return;
        }
        request = udp_requests_.front();
        udp_requests_.pop_front();
    }
    RequestFields fields;
    if (!request || !RequestPattern::FieldsOf(*request, fields)) {
        // A response or an unreadable start line is nobody's request.
        VRX_LOG(NETWORK_LAYER, LEVEL_S, "UDP request matches no pattern");
        return;
    }
    boost::shared_ptr<UDPRequestListener> listener;
    {
        std::lock_guard<std::mutex> lock(udp_mutex_);
        for (const UDPPatternCallbackPair& record : udp_patterns_) {
            if (AnyPatternMatches(record, fields)) {
                listener = record.listener;
                break;
            }
        }
    }
    if (!listener) {
        VRX_LOG(NETWORK_LAYER, LEVEL_S, "UDP request matches no pattern");
        return;
    }
    try {
        listener->OnUDPRequestReceived(request);
    } catch (const std::exception& e) {
        VRX_LOG(NETWORK_LAYER, LEVEL_E, "UDP request listener failed: %s", e.what());
    } catch (...) {
        VRX_LOG(NETWORK_LAYER, LEVEL_E, "UDP request listener failed");
    }
}

int CallBackHandler::RegisterResponseListener(const int& sessionId,
                                              boost::shared_ptr<ResponseListener> listener) {
    if (sessionId < 1) {
        VRX_LOG(NETWORK_LAYER, LEVEL_S, "Invalid Params for session %d!", sessionId);
        return 1;
    }
    std::lock_guard<std::mutex> lock(response_mutex_);
    // The response pointer starts empty and is filled in by InvokeResponseHandler. Ids are not
    // checked for duplicates, and lookups take the oldest record.
    response_listeners_.push_back(
        ResponseCallbackRecord{sessionId, boost::shared_ptr<HTTPInfo>(), std::move(listener)});
    return 0;
}

void CallBackHandler::UnRegisterResponseListener(const int& sessionId) {
    std::lock_guard<std::mutex> lock(response_mutex_);
    for (auto it = response_listeners_.begin(); it != response_listeners_.end(); ++it) {
        if (it->session_id == sessionId) {
            // Removes one record only. A response job already posted for it will then find
            // nothing, unless another record has the same id.
            response_listeners_.erase(it);
            return;
        }
    }
}

int CallBackHandler::InvokeResponseHandler(const int& sessionId,
                                           boost::shared_ptr<HTTPInfo>& response) {
    std::lock_guard<std::mutex> lock(response_mutex_);
    for (ResponseCallbackRecord& record : response_listeners_) {
        if (record.session_id == sessionId) {
            // Stored in the record rather than in the job, so unregistering the session before the
            // job runs also discards the response.
            record.response = response;
            // The job runs after this call has returned, so it carries its own copy of the id
            // instead of the caller's reference.
            const int id = sessionId;
            boost::asio::post(response_service_,
                              [this, id] { InvokeUpperLayerResponseHandler(id); });
            break;
        }
    }
    return 0;
}

void CallBackHandler::InvokeUpperLayerResponseHandler(int sessionId) {
    boost::shared_ptr<HTTPInfo> response;
    boost::shared_ptr<ResponseListener> listener;
    {
        std::lock_guard<std::mutex> lock(response_mutex_);
        auto it = response_listeners_.begin();
        while (it != response_listeners_.end() && it->session_id != sessionId) {
            ++it;
        }
        if (it == response_listeners_.end()) {
            return;
        }
        response = it->response;
        listener = it->listener;
        response_listeners_.erase(it);
    }
    if (!listener) {
        return;
    }
    try {
        listener->OnResponseReceived(response, sessionId);
    } catch (const std::exception& e) {
        VRX_LOG(NETWORK_LAYER, LEVEL_E, "Response listener failed: %s", e.what());
    } catch (...) {
        VRX_LOG(NETWORK_LAYER, LEVEL_E, "Response listener failed");
    }
}

}  // namespace network_layer
}  // namespace vrx_upnp
