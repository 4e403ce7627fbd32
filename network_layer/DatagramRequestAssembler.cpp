#include "network_layer/DatagramRequestAssembler.h"

#include <exception>

#include "network_layer/CallBackHandler.h"
#include "network_layer/NetworkLimits.h"
#include "utils/HTTPParser.h"
#include "utils/Log.h"

namespace vrx_upnp {
namespace network_layer {

using utils::HTTPInfo;
using vrx_utils::log::LEVEL_D;
using vrx_utils::log::LEVEL_E;
using vrx_utils::log::NETWORK_LAYER;

// The texts are copied as pointers, so the strings must outlive the assembler.
DatagramRequestAssembler::DatagramRequestAssembler(const DatagramLogTexts& texts)
    : texts_(texts), message_(new HTTPInfo()), fed_bytes_(0) {}

void DatagramRequestAssembler::Reset() {
    message_->CleanInfo();
    fed_bytes_ = 0;
}

void DatagramRequestAssembler::Feed(const char* data, std::size_t bytes,
                                    const boost::asio::ip::udp::endpoint& sender,
                                    const std::string& localIp) {
    if (fed_bytes_ > 0 && sender != partial_sender_) {
        // Joining it to another sender's message would lose both, and would
        // let anyone on the link spoil every search with one cut datagram.
        VRX_LOG(NETWORK_LAYER, LEVEL_D, "Partial datagram message of another sender dropped");
        Reset();
    }
    const unsigned int length = static_cast<unsigned int>(bytes);
    int result = utils::HTTPParser::Parse(const_cast<char*>(data), length, message_);
    if (result != utils::kParseOk || message_->GetState() == utils::STATE_ERROR) {
        VRX_LOG(NETWORK_LAYER, LEVEL_E, texts_.parser_failure, message_->GetStatus(),
                static_cast<int>(bytes), data);
        Reset();
        return;
    }
    message_->SetParsingStatus(utils::PARSING_CONTINUE);
    fed_bytes_ += bytes;
    if (message_->GetState() != utils::STATE_COMPLETE) {
        partial_sender_ = sender;
        if (fed_bytes_ > kMaxDatagramRequestBytes) {
            VRX_LOG(NETWORK_LAYER, LEVEL_E, "Datagram message exceeds %zu bytes, dropped",
                    kMaxDatagramRequestBytes);
            Reset();
        }
        return;  // the next datagram continues it
    }
    try {
        message_->SetClientIpAddress(sender.address().to_string());
        message_->SetClientPort(sender.port());
        message_->SetMyIpAddress(localIp);
    } catch (const std::exception& e) {
        VRX_LOG(NETWORK_LAYER, LEVEL_E, texts_.stamp_exception, e.what());
    } catch (...) {
        VRX_LOG(NETWORK_LAYER, LEVEL_E, "%s", texts_.stamp_unknown_exception);
    }
    boost::shared_ptr<HTTPInfo> complete = message_;
    message_.reset(new HTTPInfo());
    fed_bytes_ = 0;
    CallBackHandler* handler = CallBackHandler::PeekInstance();
    if (handler == nullptr || handler->InvokeUDPRequestHandler(complete) != 0) {
        VRX_LOG(NETWORK_LAYER, LEVEL_D, "%s", texts_.dispatch_failed);
    }
}

}  // namespace network_layer
}  // namespace vrx_upnp
