/*
 * Builds one outgoing request from the method and URL given at construction, headers checked
 * before they are stored and kept in the order added, and an optional shared body with its own
 * list of content headers. HeaderName and HeaderValue read one combined sequence with the request
 * headers first, so with two request headers index 2 reads the first content header. Setting or
 * detaching the content also clears the content headers, so those headers never outlive the body
 * they describe.
 */
#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "broker/HttpClient.h"

namespace vantora::broker::transport {
namespace {

struct Header {
    std::string name;
    sensitive::SensitiveString value;
};

bool IsTokenCharacter(unsigned char c) {
    if (c >= '0' && c <= '9') {
        return true;
    }
    // OR with 0x20 folds upper case onto lower case, so 'A' (0x41) becomes 'a' (0x61); no byte
    // outside the two letter ranges folds into a to z.
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') {
        return true;
    }
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// An empty name is refused; the value may be empty but may not hold CR, LF or NUL.
bool IsValidHeader(std::string_view name, std::string_view value) {
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return IsTokenCharacter(c); })) {
        return false;
    }
    // The explicit length of 3 keeps the NUL in the set; without it the view would stop at that
    // NUL and hold only CR and LF.
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Names compare by folding each byte with 0x20, so "content-type" matches "Content-Type"; only
// RemoveHeader uses this.
bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return (x | 0x20) == (y | 0x20); });
}

}  // namespace

class HttpRequestMessage::Implementation {
public:
    HttpMethod method = HttpMethod::Get;
    std::string url;
    std::vector<Header> headers;
    std::shared_ptr<const sensitive::WipedBytes> content;
    std::vector<Header> contentHeaders;
};

HttpRequestMessage::HttpRequestMessage(HttpMethod method, std::string_view url)
    : implementation_(std::make_unique<Implementation>()) {
    implementation_->method = method;
    implementation_->url = url;
}

HttpRequestMessage::~HttpRequestMessage() = default;

HttpMethod HttpRequestMessage::Method() const {
    return implementation_->method;
}

const std::string& HttpRequestMessage::Url() const {
    return implementation_->url;
}

bool HttpRequestMessage::TryAppendHeader(std::string_view name, std::string_view value) {
    if (!IsValidHeader(name, value)) {
        return false;
    }
    implementation_->headers.push_back(Header{std::string(name), sensitive::SensitiveString(value)});
    return true;
}

void HttpRequestMessage::RemoveHeader(std::string_view name) {
    // Removes every request header of that name but never a content header.
    std::erase_if(implementation_->headers, [name](const Header& header) { return SameName(header.name, name); });
}

std::size_t HttpRequestMessage::HeaderCount() const {
    return implementation_->headers.size() + implementation_->contentHeaders.size();
}

std::string_view HttpRequestMessage::HeaderName(std::size_t index) const {
    const auto& self = *implementation_;
    // The caller must pass an index below HeaderCount(); indexes at or past the request headers
    // fall through to the content headers without a bounds check.
    return index < self.headers.size() ? self.headers[index].name
                                       : self.contentHeaders[index - self.headers.size()].name;
}

std::string_view HttpRequestMessage::HeaderValue(std::size_t index) const {
    const auto& self = *implementation_;
    return index < self.headers.size() ? self.headers[index].value.view()
                                       : self.contentHeaders[index - self.headers.size()].value.view();
}

void HttpRequestMessage::SetContent(std::shared_ptr<const sensitive::WipedBytes> bytes) {
    // Detaching first drops the content headers of any previous body; a null pointer leaves the
    // request without content.
    DetachContent();
    implementation_->content = std::move(bytes);
}

bool HttpRequestMessage::HasContent() const {
    return implementation_->content != nullptr;
}

std::string_view HttpRequestMessage::Content() const {
    return implementation_->content ? implementation_->content->View() : std::string_view();
}

bool HttpRequestMessage::TryAppendContentHeader(std::string_view name, std::string_view value) {
    // A content header is accepted only once a body is set, and it has to be added again after
    // each SetContent or DetachContent.
    if (!implementation_->content || !IsValidHeader(name, value)) {
        return false;
    }
    implementation_->contentHeaders.push_back(Header{std::string(name), sensitive::SensitiveString(value)});
    return true;
}

void HttpRequestMessage::DetachContent() {
    implementation_->content.reset();
    implementation_->contentHeaders.clear();
}

}  // namespace vantora::broker::transport
