#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "broker/BrokerTransport.h"
#include "broker/HttpClient.h"

namespace vantora::broker::transport {
namespace {

void Wipe(std::string& text) {
    WipeBytes(text.data(), text.size());
    text.clear();
}

struct Header {
    std::string name;
    std::string value;
};

void WipeAll(std::vector<Header>& headers) {
    for (auto& header : headers) {
        Wipe(header.value);
    }
    headers.clear();
}

bool IsTokenCharacter(unsigned char c) {
    if (c >= '0' && c <= '9') {
        return true;
    }
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') {
        return true;
    }
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool IsValidHeader(std::string_view name, std::string_view value) {
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return IsTokenCharacter(c); })) {
        return false;
    }
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return (x | 0x20) == (y | 0x20); });
}

}  // namespace

class HttpRequestMessage::Implementation {
public:
    ~Implementation() {
        WipeAll(headers);
        WipeAll(contentHeaders);
        Wipe(content);
    }

    HttpMethod method = HttpMethod::Get;
    std::string url;
    std::vector<Header> headers;
    bool hasContent = false;
    std::string content;
    std::vector<Header> contentHeaders;
};

HttpRequestMessage::HttpRequestMessage(HttpMethod method, std::string_view url)
    : implementation_(std::make_unique<Implementation>()) {
    // Room for the usual headers, so that values are not moved (and left behind) by a reallocation.
    implementation_->headers.reserve(8);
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
    implementation_->headers.push_back(Header{std::string(name), std::string(value)});
    return true;
}

void HttpRequestMessage::RemoveHeader(std::string_view name) {
    auto& headers = implementation_->headers;
    for (auto it = headers.begin(); it != headers.end();) {
        if (SameName(it->name, name)) {
            Wipe(it->value);
            it = headers.erase(it);
        } else {
            ++it;
        }
    }
}

std::size_t HttpRequestMessage::HeaderCount() const {
    return implementation_->headers.size() + implementation_->contentHeaders.size();
}

std::string_view HttpRequestMessage::HeaderName(std::size_t index) const {
    const auto& self = *implementation_;
    return index < self.headers.size() ? self.headers[index].name
                                       : self.contentHeaders[index - self.headers.size()].name;
}

std::string_view HttpRequestMessage::HeaderValue(std::size_t index) const {
    const auto& self = *implementation_;
    return index < self.headers.size() ? self.headers[index].value
                                       : self.contentHeaders[index - self.headers.size()].value;
}

void HttpRequestMessage::SetContent(std::string_view bytes) {
    DetachContent();
    implementation_->content.assign(bytes);
    implementation_->hasContent = true;
}

bool HttpRequestMessage::HasContent() const {
    return implementation_->hasContent;
}

std::string_view HttpRequestMessage::Content() const {
    return implementation_->content;
}

bool HttpRequestMessage::TryAppendContentHeader(std::string_view name, std::string_view value) {
    if (!implementation_->hasContent || !IsValidHeader(name, value)) {
        return false;
    }
    implementation_->contentHeaders.push_back(Header{std::string(name), std::string(value)});
    return true;
}

void HttpRequestMessage::DetachContent() {
    auto& self = *implementation_;
    Wipe(self.content);
    self.content.shrink_to_fit();
    WipeAll(self.contentHeaders);
    self.hasContent = false;
}

}  // namespace vantora::broker::transport
