#include "streaming/RequestReader.h"

#include <algorithm>
#include <boost/make_shared.hpp>
#include <cstring>

#include "streaming/HeaderUtils.h"
#include "utils/HTTPParser.h"
#include "utils/Log.h"

namespace vrx_upnp {
namespace streaming {

using vrx_utils::log::LEVEL_E;
using vrx_utils::log::LEVEL_I;
using vrx_utils::log::STREAMING;

RequestReader::RequestReader()
    : buffer_(ReadBufferPool::Shared().Take(high_)), info_(boost::make_shared<utils::HTTPInfo>()) {}

RequestReader::~RequestReader() {
    ReleaseBuffer();
}

boost::asio::mutable_buffer RequestReader::HeadSpace() {
    // Clearing only what the last read wrote leaves the buffer as zeroed
    // as clearing all of it, at a fraction of the cost per read.
    std::memset(buffer_, 0, dirty_);
    dirty_ = 0;
    return {buffer_, kMaxHeadBytes - head_bytes_};
}

RequestReader::HeadResult RequestReader::OnHeadBytes(unsigned int bytes) {
    dirty_ = bytes;
    // The maximum, not the sum, as reads overlap: 300 bytes and then 200 need high_ at 300, not
    // 500.
    high_ = std::max(high_, bytes);
    head_bytes_ += bytes;
    if (utils::HTTPParser::Parse(buffer_, bytes, info_) != 0) {
        return HEAD_BAD;
    }
    info_->SetParsingStatus(utils::PARSING_CONTINUE);
    // Tested before the size limit, so a head that completes on its last permitted byte is still
    // accepted.
    if (info_->GetStatus() >= utils::STAGE_HEAD_COMPLETE) {
        return HEAD_COMPLETE;
    }
    if (head_bytes_ >= kMaxHeadBytes) {
        VRX_LOG(STREAMING, LEVEL_E, "Request head exceeds %u bytes!", kMaxHeadBytes);
        return HEAD_TOO_LARGE;
    }
    return HEAD_PARTIAL;
}

bool RequestReader::OnBodyBytes(unsigned int bytes) {
    high_ = std::max(high_, bytes);
    if (utils::HTTPParser::Parse(buffer_, bytes, info_) != 0) {
        return false;
    }
    info_->SetParsingStatus(utils::PARSING_CONTINUE);
    return true;
}

// head_bytes_ counts whole reads: 180 bytes read for a head of 150 mean that 30 followed it, and
// the answer is false.
bool RequestReader::HeadOnly() const {
    return Complete() && info_->GetEncodingType() == utils::ENCODING_NO_BODY &&
           head_bytes_ == info_->HeadLength();
}

bool RequestReader::ClientCloses() const {
    if (info_->HasHeaderToken("Connection", "close")) {
        return true;
    }
    int major = 0;
    int minor = 0;
    info_->GetHTTPVersion(major, minor);
    return major == 1 && minor == 0 && !info_->HasHeaderToken("Connection", "keep-alive");
}

void RequestReader::OnDroppedBytes(unsigned int bytes) {
    high_ = std::max(high_, bytes);
}

ReqHeaderInfo* RequestReader::FormHeader() {
    return FormRequestHeaderInfo(info_);
}

std::string RequestReader::SetPeer(const boost::asio::ip::tcp::endpoint& peer) {
    boost::system::error_code ec;
    std::string ip = peer.address().to_string(ec);
    if (ec) {
        VRX_LOG(STREAMING, LEVEL_I, "retrieving peer ip failed");
        return std::string();
    }
    info_->SetClientIpAddress(ip);
    info_->SetClientPort(peer.port());
    return ip;
}

// Nulling the pointer lets the destructor call this again without giving the buffer back twice.
void RequestReader::ReleaseBuffer() {
    if (buffer_ != nullptr) {
        ReadBufferPool::Shared().Give(buffer_, high_);
        buffer_ = nullptr;
    }
}

}  // namespace streaming
}  // namespace vrx_upnp
