#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "broker/AsyncOperation.h"
#include "broker/SensitiveString.h"

namespace vantora::broker::transport {

enum class HttpMethod : std::uint8_t { Get = 0, Post = 1 };

// One request. Header values and the content may hold secrets: they are zeroed when removed or destroyed.
class HttpRequestMessage {
public:
    HttpRequestMessage(HttpMethod method, std::string_view url);
    ~HttpRequestMessage();
    HttpRequestMessage(const HttpRequestMessage&) = delete;
    HttpRequestMessage& operator=(const HttpRequestMessage&) = delete;

    HttpMethod Method() const;
    const std::string& Url() const;

    // False for a name that is not an HTTP token or a value holding CR, LF or NUL.
    bool TryAppendHeader(std::string_view name, std::string_view value);
    void RemoveHeader(std::string_view name);
    // Request headers, then (with content) its content headers, in the order added.
    std::size_t HeaderCount() const;
    std::string_view HeaderName(std::size_t index) const;
    std::string_view HeaderValue(std::size_t index) const;

    // The body, usually the block of a SensitiveBuffer; a POST without content is sent without a body.
    void SetContent(std::shared_ptr<const sensitive::WipedBytes> bytes);
    bool HasContent() const;
    std::string_view Content() const;
    // Content headers such as Content-Type; false without content or for an invalid header.
    bool TryAppendContentHeader(std::string_view name, std::string_view value);
    // Drops the content and its headers.
    void DetachContent();

private:
    class Implementation;
    std::unique_ptr<Implementation> implementation_;
};

class HttpInputStream {
public:
    virtual ~HttpInputStream() = default;
    // Reads at most the buffer's capacity and sets its length; a completed read of length 0 is the end of
    // the body. The client's thread fills the buffer only while the read is pending, so the reader may
    // wipe it as soon as the wait has ended.
    virtual std::shared_ptr<AsyncOperation<std::size_t>> ReadAsync(std::shared_ptr<sensitive::WipedBytes> buffer) = 0;
};

class HttpResponseMessage {
public:
    virtual ~HttpResponseMessage() = default;
    virtual int StatusCode() const = 0;
    virtual std::optional<std::uint64_t> ContentLength() const = 0;
    virtual std::shared_ptr<AsyncOperation<std::shared_ptr<HttpInputStream>>> ReadAsInputStreamAsync() = 0;
    // A response header's value (the first of that name, compared without case); nothing when absent.
    virtual std::optional<std::string> Header(std::string_view name) const {
        (void)name;
        return std::nullopt;
    }
};

// Sends requests without following redirects and without any cache; the operation completes as soon as
// the response headers have arrived, and the body is read from the response's stream.
class HttpClient {
public:
    virtual ~HttpClient() = default;
    virtual std::shared_ptr<AsyncOperation<std::shared_ptr<HttpResponseMessage>>> SendRequestAsync(
        const HttpRequestMessage& request) = 0;
};

}  // namespace vantora::broker::transport
