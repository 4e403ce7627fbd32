/*
 * Parses a response slice by slice and decides when it is complete. Feed collects the raw bytes
 * only while the head is open, both to bound its size and to find what followed a 100 head. Those
 * bytes wait in carry_ until NextResponse resets the parse and feeds them.
 */
#include "streaming/ResponseReader.h"

#include "utils/HTTPParser.h"

namespace vrx_upnp {
namespace streaming {

namespace {

constexpr const char kEndOfHead[] = "\r\n\r\n";
constexpr std::size_t kEndOfHeadLength = 4;

}  // namespace

ResponseReader::ResponseReader() : info_(new utils::HTTPInfo()) {}

ResponseReader::Outcome ResponseReader::Feed(const char* data, unsigned int length) {
    if (length == 0) {
        return FEED_OK;
    }
    // Noted before parsing, which may complete the head: the slice that does so must be in
    // head_bytes_ too.
    const bool in_head = !HeadComplete();
    if (in_head) {
        // Callers read at most HeadRoom() bytes while the head is open, so
        // this holds at most the bound plus one slice.
        head_bytes_.append(data, length);
    }
    if (utils::HTTPParser::Parse(const_cast<char*>(data), length, info_) != utils::kParseOk) {
        return FEED_MALFORMED;
    }
    info_->SetParsingStatus(utils::PARSING_CONTINUE);
    if (in_head && !HeadComplete() && head_bytes_.size() >= kMaxResponseHeadBytes) {
        return FEED_HEAD_TOO_LARGE;
    }
    if (in_head && HeadComplete()) {
        if (IsInterim()) {
            // After "HTTP/1.1 100 Continue" the blank line is found at 21, so the carried bytes
            // start at 25.
            const std::size_t end = head_bytes_.find(kEndOfHead);
            if (end != std::string::npos) {
                carry_.assign(head_bytes_, end + kEndOfHeadLength, std::string::npos);
            }
        }
        head_bytes_.clear();
        head_bytes_.shrink_to_fit();
    }
    return FEED_OK;
}

unsigned int ResponseReader::HeadRoom() const {
    if (HeadComplete() || head_bytes_.size() >= kMaxResponseHeadBytes) {
        return 0;
    }
    return kMaxResponseHeadBytes - static_cast<unsigned int>(head_bytes_.size());
}

bool ResponseReader::HeadComplete() const {
    return info_->GetStatus() >= utils::STAGE_HEAD_COMPLETE;
}

// A 100 head counts as complete too, so IsInterim has to tell it from a final answer.
bool ResponseReader::Complete() const {
    if (!HeadComplete()) {
        return false;
    }
    const unsigned int status = StatusCode();
    return info_->GetState() == utils::STATE_COMPLETE || request_type_ == utils::HTTP_HEAD ||
           (status >= 100 && status < 200) || status == 204 || status == 304;
}

unsigned int ResponseReader::StatusCode() const {
    return info_->GetStatusCode();
}

bool ResponseReader::IsInterim() const {
    return HeadComplete() && StatusCode() == 100;
}

char* ResponseReader::TakeBody(unsigned int& length) {
    length = 0;
    return info_->GetBody(length);
}

// carry_ is emptied into a local first because Feed may fill it again, when the carried bytes hold
// another 100 head.
ResponseReader::Outcome ResponseReader::NextResponse() {
    info_->CleanInfo();
    head_bytes_.clear();
    std::string carry;
    carry.swap(carry_);
    return Feed(carry.data(), static_cast<unsigned int>(carry.size()));
}

}  // namespace streaming
}  // namespace vrx_upnp
