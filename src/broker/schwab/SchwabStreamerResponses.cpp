/*
 * Reads the Streamer's JSON replies by walking objects and arrays with a cursor, taking only the
 * members it needs. ParseStreamerResponses accepts a response envelope of at most 16 entries. Each
 * entry must carry service, command, request id, correlation id and a numeric content code, and
 * its correlation id must match the caller's. ClassifyStreamerNotify and FindStreamerNotifyCode
 * both read the notify array: the first spots a heartbeat, the second fetches the first content
 * code. FindSingleMember underlies all of them and treats a repeated member as malformed.
 */
#include <algorithm>
#include <array>

#include "broker/JsonReader.h"
#include "broker/schwab/SchwabStreamerContent.h"
#include "broker/schwab/SchwabText.h"

namespace vantora::broker {
namespace {

constexpr std::size_t MaxEnvelopeEntries = 16;
constexpr std::size_t MaxResponseStringBytes = 4096;

// The value of the one member called name; absent when it is missing, repeated or the object is malformed.
enum class Lookup { Found, Missing, Invalid };
// Scans every member instead of stopping at the first match, so a later duplicate is still caught.
// The cursor is checked after the loop, so malformed text after a found member still yields
// Invalid.
Lookup FindSingleMember(std::string_view object, std::string_view name, std::string_view& value) {
    JsonCursor cursor = JsonBeginObject(object);
    bool found = false;
    while (const auto member = JsonNextMember(cursor)) {
        if (member->key == name) {
            if (found) {
                return Lookup::Invalid;
            }
            found = true;
            value = member->value;
        }
    }
    if (!JsonCursorValid(cursor)) {
        return Lookup::Invalid;
    }
    return found ? Lookup::Found : Lookup::Missing;
}

bool ParseStreamerResponseEntry(std::string_view element, StreamerResponse& entry) {
    // Slots follow the order of Names, so a member's position in Names picks its slot, and the
    // final entry takes service, command, requestid and correlId in that order. Unknown members
    // are skipped. A repeated known member, a non-string value, or a value failing
    // IsPrintableSchwabText within 4096 bytes fails the entry.
    std::array<std::optional<std::string_view>, 4> strings{};
    static constexpr std::array<std::string_view, 4> Names = {"service", "command", "requestid",
                                                              "SchwabClientCorrelId"};
    std::optional<std::string_view> content;
    JsonCursor cursor = JsonBeginObject(element);
    while (const auto member = JsonNextMember(cursor)) {
        if (member->key == "content") {
            if (content) {
                return false;
            }
            content = member->value;
            continue;
        }
        const auto name = std::find(Names.begin(), Names.end(), member->key);
        if (name == Names.end()) {
            continue;
        }
        auto& slot = strings[static_cast<std::size_t>(name - Names.begin())];
        const auto text = JsonReadString(member->value);
        if (slot || !text || !IsPrintableSchwabText(*text, MaxResponseStringBytes)) {
            return false;
        }
        slot = *text;
    }
    // All four strings and exactly one content member are required. The content must then hold a
    // single code member that reads as an unsigned number.
    if (!JsonCursorValid(cursor) || !content ||
        std::any_of(strings.begin(), strings.end(), [](const auto& slot) { return !slot.has_value(); })) {
        return false;
    }
    std::string_view codeText;
    if (FindSingleMember(*content, "code", codeText) != Lookup::Found) {
        return false;
    }
    const auto code = JsonReadUnsigned(codeText);
    if (!code) {
        return false;
    }
    entry = StreamerResponse{*strings[0], *strings[1], *strings[2], *strings[3], *code};
    return true;
}

// A heartbeat value: decimal digits that fit 64 bits and are not 0.
bool IsHeartbeat(std::string_view value) {
    const auto text = JsonReadString(value);
    if (!text || text->empty()) {
        return false;
    }
    std::uint64_t number = 0;
    for (const char byte : *text) {
        if (byte < '0' || byte > '9') {
            return false;
        }
        const auto digit = static_cast<std::uint64_t>(byte - '0');
        // Multiplying by 10 and adding digit stays within 64 bits only while number is at most
        // (UINT64_MAX - digit) / 10. So "18446744073709551615" passes and "18446744073709551616"
        // is refused. An all-zero value such as "00" reads as 0 and is refused below.
        if (number > (UINT64_MAX - digit) / 10) {
            return false;
        }
        number = number * 10 + digit;
    }
    return number != 0;
}

}  // namespace

StreamerParseResult ParseStreamerResponses(std::string_view message, std::string_view expectedCorrelId,
                                           std::vector<StreamerResponse>& out) {
    // Empty input or an empty expected id is invalid rather than another kind. An oversized
    // message gets its own result so callers can tell it from malformed text.
    if (message.empty() || expectedCorrelId.empty()) {
        return StreamerInvalidMessage;
    }
    if (message.size() > MaxStreamerMessageBytes) {
        return StreamerMessageTooLarge;
    }
    std::string_view responses;
    switch (FindSingleMember(message, "response", responses)) {
    case Lookup::Invalid:
        return StreamerInvalidMessage;
    case Lookup::Missing:
        // Without a response member the message is another kind, and the caller goes on to its
        // other parsers.
        return StreamerNotThisKind;
    case Lookup::Found:
        break;
    }
    // Entries are staged in a fixed array and copied to out only after the whole array parses, so
    // on any failure out keeps its earlier contents. The whole message is rejected by a 17th
    // element, an entry that fails to parse, an entry whose correlation id differs from
    // expectedCorrelId, or an empty array.
    std::array<StreamerResponse, MaxEnvelopeEntries> entries{};
    std::size_t count = 0;
    JsonCursor cursor = JsonBeginArray(responses);
    while (const auto element = JsonNextElement(cursor)) {
        if (count == MaxEnvelopeEntries || !ParseStreamerResponseEntry(*element, entries[count]) ||
            entries[count].correlId != expectedCorrelId) {
            return StreamerInvalidMessage;
        }
        ++count;
    }
    if (!JsonCursorValid(cursor) || count == 0) {
        return StreamerInvalidMessage;
    }
    out.assign(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(count));
    return StreamerResponsesParsed;
}

std::uint8_t ClassifyStreamerNotify(std::string_view message) noexcept {
    if (message.empty()) {
        return StreamerNotifyInvalid;
    }
    if (message.size() > MaxStreamerMessageBytes) {
        return StreamerNotifyTooLarge;
    }
    // Quick filter before any parsing: without the quoted key text the message cannot hold a
    // notify member. A message of 7 bytes or fewer is too short to hold that 8-byte text.
    if (message.size() <= 7 || message.find("\"notify\"") == std::string_view::npos) {
        return StreamerNotifyOther;
    }
    std::string_view items;
    switch (FindSingleMember(message, "notify", items)) {
    case Lookup::Invalid:
        return StreamerNotifyInvalid;
    case Lookup::Missing:
        return StreamerNotifyOther;
    case Lookup::Found:
        break;
    }
    std::size_t count = 0;
    bool heartbeat = false;
    JsonCursor cursor = JsonBeginArray(items);
    // A heartbeat in any item marks the whole message. Items without one are allowed, but a
    // repeated heartbeat member, a bad heartbeat value, a malformed item or more than 16 items
    // makes the message invalid.
    while (const auto item = JsonNextElement(cursor)) {
        if (++count > MaxEnvelopeEntries) {
            return StreamerNotifyInvalid;
        }
        std::string_view value;
        switch (FindSingleMember(*item, "heartbeat", value)) {
        case Lookup::Invalid:
            return StreamerNotifyInvalid;
        case Lookup::Missing:
            break;
        case Lookup::Found:
            if (!IsHeartbeat(value)) {
                return StreamerNotifyInvalid;
            }
            heartbeat = true;
            break;
        }
    }
    if (!JsonCursorValid(cursor)) {
        return StreamerNotifyInvalid;
    }
    return heartbeat ? StreamerNotifyHeartbeat : StreamerNotifyOther;
}

// Unlike the classifier, this reports no error kinds; malformed or oversized input simply yields
// no code.
std::optional<std::uint64_t> FindStreamerNotifyCode(std::string_view message) noexcept {
    if (message.empty() || message.size() > MaxStreamerMessageBytes ||
        message.find("\"notify\"") == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view items;
    if (FindSingleMember(message, "notify", items) != Lookup::Found) {
        return std::nullopt;
    }
    std::size_t count = 0;
    JsonCursor cursor = JsonBeginArray(items);
    // Returns the code from the first item whose content holds a single code member. Items lacking
    // either member are skipped. If that code is not an unsigned number, nullopt is returned
    // without looking further.
    while (const auto item = JsonNextElement(cursor)) {
        std::string_view content;
        std::string_view code;
        if (++count > MaxEnvelopeEntries) {
            return std::nullopt;
        }
        if (FindSingleMember(*item, "content", content) == Lookup::Found &&
            FindSingleMember(content, "code", code) == Lookup::Found) {
            return JsonReadUnsigned(code);
        }
    }
    return std::nullopt;
}

}  // namespace vantora::broker
