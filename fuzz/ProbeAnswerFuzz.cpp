// Parses arbitrary bytes as a message from the probe helper, as the host
// reads its socket: the length line, then the body's fields, then the
// fields as each answer and as a request. A head that parses never names
// more than the body limit; fields that parse come back the same after a
// round trip; an answer that reads keeps every value within its cap. Then
// the bytes as a run of answers to a batch, split as the host splits
// them: each split stays inside the bytes and moves on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "apps/mediahost/catalog/ProbeFields.h"
#include "apps/mediahost/catalog/ProbeMessage.h"

using mediahost::MediaInfo;
using mediahost::ProbeFields;
using mediahost::ProbeMessage;

namespace {

// The answers to a batch of requests, one after another.
void SplitAnswers(const char* text, size_t size) {
    size_t at = 0;
    while (at < size) {
        size_t head = 0, body = 0;
        if (ProbeMessage::ParseHead(text + at, size - at, head, body) !=
            ProbeMessage::Result::kDone) {
            return;
        }
        if (head == 0 || head > ProbeMessage::kMaxHeadBytes || at + head > size) {
            std::abort();
        }
        if (size - at - head < body) {
            return;  // the rest of this answer is still to come
        }
        ProbeMessage::Fields fields;
        ProbeMessage::ParseBody(std::string(text + at + head, body), fields);
        at += head + body;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    SplitAnswers(text, size);
    size_t head = 0, body = 0;
    ProbeMessage::Result r = ProbeMessage::ParseHead(text, size, head, body);
    if (r == ProbeMessage::Result::kDone &&
        (head > ProbeMessage::kMaxHeadBytes || body > ProbeMessage::kMaxBodyBytes)) {
        std::abort();
    }
    std::string rest = r == ProbeMessage::Result::kDone ? std::string(text + head, size - head)
                                                        : std::string(text, size);
    ProbeMessage::Fields fields;
    if (!ProbeMessage::ParseBody(rest, fields)) {
        return 0;
    }
    std::string again = ProbeMessage::Format(fields);
    ProbeMessage::Fields back;
    size_t h = 0, b = 0;
    if (again.empty() ||
        ProbeMessage::ParseHead(again.data(), again.size(), h, b) != ProbeMessage::Result::kDone ||
        h + b != again.size() || !ProbeMessage::ParseBody(again.substr(h), back) ||
        back != fields) {
        std::abort();
    }
    MediaInfo info;
    std::string picture;
    bool read = false;
    if (ProbeFields::ReadProbeAnswer(fields, read, info, &picture) && read &&
        (picture.size() > ProbeFields::kMaxPictureBytes ||
         info.title.size() > ProbeFields::kMaxTagBytes ||
         info.video_codec.size() > ProbeFields::kMaxCodecBytes || info.duration_ms < 0 ||
         info.width < 0)) {
        std::abort();
    }
    std::string jpeg;
    bool made = false;
    if (ProbeFields::ReadImageAnswer(fields, made, jpeg) &&
        (made == jpeg.empty() || jpeg.size() > ProbeFields::kMaxJpegBytes)) {
        std::abort();
    }
    ProbeFields::Request request;
    if (ProbeFields::ReadRequest(fields, request) && request.op != ProbeFields::Op::kStill &&
        (request.path.empty() || request.path.size() > ProbeFields::kMaxPathBytes)) {
        std::abort();
    }
    return 0;
}
