#include "streaming/ResponseBuilder.h"

#include <cstring>
#include <new>

#include "streaming/StreamingRecords.h"

namespace vrx_upnp {
namespace streaming {

ResponseBuilder::ResponseBuilder()
    : arena_(inline_, sizeof inline_, std::pmr::new_delete_resource()), tail_(nullptr) {
    InitializeResponseInfo(&record_);
    tail_ = &record_.additional_headers;
}

void ResponseBuilder::SetStatus(uint32_t status) {
    record_.status_code = status;
}

void ResponseBuilder::SetVersion(HTTPVersion version) {
    record_.version = version;
}

void ResponseBuilder::SetContentLength(int64_t length) {
    record_.content_length = length;
}

char* ResponseBuilder::Copy(std::string_view value) {
    char* copy = nullptr;
    try {
        copy = static_cast<char*>(arena_.allocate(value.size() + 1, 1));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    std::memcpy(copy, value.data(), value.size());
    copy[value.size()] = '\0';
    return copy;
}

bool ResponseBuilder::SetConnection(std::string_view value) {
    char* copy = Copy(value);
    if (copy != nullptr) {
        record_.connection = copy;
    }
    return copy != nullptr;
}

bool ResponseBuilder::SetContentType(std::string_view value) {
    char* copy = Copy(value);
    if (copy != nullptr) {
        record_.content_type = copy;
    }
    return copy != nullptr;
}

bool ResponseBuilder::SetTransferEncoding(std::string_view value) {
    char* copy = Copy(value);
    if (copy != nullptr) {
        record_.transfer_encoding = copy;
    }
    return copy != nullptr;
}

bool ResponseBuilder::AddHeader(std::string_view name, std::string_view value) {
    if (name.empty()) {
        return false;
    }
    stArgument* node = nullptr;
    try {
        node = static_cast<stArgument*>(arena_.allocate(sizeof(stArgument), alignof(stArgument)));
    } catch (const std::bad_alloc&) {
        return false;
    }
    node->name = Copy(name);
    node->value = Copy(value);
    node->next = nullptr;
    if (node->name == nullptr || node->value == nullptr) {
        return false;  // the arena takes the node back with the builder
    }
    *tail_ = node;
    tail_ = &node->next;
    return true;
}

}  // namespace streaming
}  // namespace vrx_upnp
