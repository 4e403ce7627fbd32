// Response side of the client sessions: any bytes, in slices the first
// input bytes choose, through the reader as a session drives it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz/QuietLog.h"
#include "streaming/ResponseReader.h"

// Every malformed response logs; written out, the lines dominated the run
// and filled the disk.
VRX_FUZZ_QUIET_LOG_INITIALIZER

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    vrx_upnp::streaming::ResponseReader reader;
    // The low bit of byte 0 picks the request type, because a response to HEAD carries no body
    // whatever its headers announce.
    reader.SetRequestType(data[0] & 1 ? vrx_upnp::utils::HTTP_HEAD : vrx_upnp::utils::HTTP_GET);
    // Gives 1 to 64 bytes: 63 yields 64, while 64 wraps to 1. It is never zero.
    const std::size_t slice = 1 + data[1] % 64;
    const char* bytes = reinterpret_cast<const char*>(data + 2);
    size -= 2;
    for (std::size_t off = 0; off < size;) {
        std::size_t n = size - off < slice ? size - off : slice;
        if (!reader.HeadComplete() && n > reader.HeadRoom()) {
            n = reader.HeadRoom();
        }
        auto outcome = reader.Feed(bytes + off, static_cast<unsigned int>(n));
        off += n;
        // One slice can hold several interim responses followed by the final one, so the reader is
        // advanced until a non-interim response or an error turns up.
        while (outcome == vrx_upnp::streaming::ResponseReader::FEED_OK && reader.IsInterim()) {
            outcome = reader.NextResponse();
        }
        if (outcome != vrx_upnp::streaming::ResponseReader::FEED_OK) {
            break;
        }
        unsigned int length = 0;
        // The caller owns the returned block and releases it with free; taking it after every
        // slice drains the body as a session would.
        std::free(reader.TakeBody(length));
        if (reader.Complete()) {
            break;
        }
    }
    return 0;
}
