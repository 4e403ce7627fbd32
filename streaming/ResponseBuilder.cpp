/*
 * Assembles a response record in C-allocated memory and frees it when the builder goes. The
 * setters replace single fields, while AddHeader extends a linked list through tail_, which points
 * at the link to fill next, so appending never walks the list.
 */
#include "streaming/ResponseBuilder.h"

#include <cstdlib>
#include <cstring>

#include "streaming/StreamingRecords.h"

namespace vrx_upnp {
namespace streaming {

ResponseBuilder::ResponseBuilder()
    : record_(static_cast<ResHeaderInfo*>(std::calloc(1, sizeof(ResHeaderInfo)))), tail_(nullptr) {
    if (record_ != nullptr) {
        InitializeResponseInfo(record_);
        // Starting at the list's own head field lets AddHeader store the first node just like
        // later ones.
        tail_ = &record_->additional_headers;
    }
}

ResponseBuilder::~ResponseBuilder() {
    FreeResponseHeader(record_);
}

void ResponseBuilder::SetStatus(uint32_t status) {
    if (record_ != nullptr) {
        record_->status_code = status;
    }
}

void ResponseBuilder::SetVersion(HTTPVersion version) {
    if (record_ != nullptr) {
        record_->version = version;
    }
}

void ResponseBuilder::SetContentLength(int64_t length) {
    if (record_ != nullptr) {
        record_->content_length = length;
    }
}

bool ResponseBuilder::SetText(char** field, const char* value) {
    if (record_ == nullptr || value == nullptr) {
        return false;
    }
    // Copied before the old text is freed: a failed copy keeps the old value, and `value` may even
    // be the field's current text.
    char* copy = strdup(value);
    if (copy == nullptr) {
        return false;
    }
    std::free(*field);
    *field = copy;
    return true;
}

bool ResponseBuilder::SetConnection(const char* value) {
    // The null test must come before the field's address is formed; the one in SetText would be
    // too late.
    return record_ != nullptr && SetText(&record_->connection, value);
}

bool ResponseBuilder::SetContentType(const std::string& value) {
    return record_ != nullptr && SetText(&record_->content_type, value.c_str());
}

bool ResponseBuilder::SetTransferEncoding(const char* value) {
    return record_ != nullptr && SetText(&record_->transfer_encoding, value);
}

bool ResponseBuilder::AddHeader(const std::string& name, const std::string& value) {
    if (record_ == nullptr || name.empty()) {
        return false;
    }
    // Zeroed memory makes `next` null, so the node ends the list once linked.
    auto* node = static_cast<stArgument*>(std::calloc(1, sizeof(stArgument)));
    if (node == nullptr) {
        return false;
    }
    node->name = strdup(name.c_str());
    node->value = strdup(value.c_str());
    if (node->name == nullptr || node->value == nullptr) {
        // The node is not linked yet, so the list stays as it was.
        FreeAdditionalHeaders(node);
        return false;
    }
    *tail_ = node;
    tail_ = &node->next;
    return true;
}

}  // namespace streaming
}  // namespace vrx_upnp
