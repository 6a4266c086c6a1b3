/*
 * Reads the user-preference answer into a StreamerInfo. The body must be a non-empty JSON object
 * of at most MaxRestResponseBytes with exactly one "streamerInfo" member, whose array must hold
 * exactly one element. ParseStreamerInfo then needs each of five known string members exactly
 * once, printable and at most 4096 bytes long, and it skips unknown members. out is written only
 * after every check has passed.
 */
#include <algorithm>
#include <array>

#include "broker/JsonReader.h"
#include "broker/schwab/SchwabRestResponses.h"
#include "broker/schwab/SchwabText.h"

namespace vantora::broker {
namespace {

constexpr std::size_t MaxInfoValueBytes = 4096;

bool ParseStreamerInfo(std::string_view element, StreamerInfo& info) {
    static constexpr std::array<std::string_view, 5> Names = {"streamerSocketUrl", "schwabClientCustomerId",
                                                              "schwabClientCorrelId", "schwabClientChannel",
                                                              "schwabClientFunctionId"};
    std::array<std::optional<std::string_view>, 5> values{};
    JsonCursor cursor = JsonBeginObject(element);
    while (const auto member = JsonNextMember(cursor)) {
        const auto name = std::find(Names.begin(), Names.end(), member->key);
        if (name == Names.end()) {
            continue;
        }
        // The name's position in Names picks the slot, so values[0] holds streamerSocketUrl and
        // values[4] holds schwabClientFunctionId, matching the assignments below.
        auto& slot = values[static_cast<std::size_t>(name - Names.begin())];
        const auto text = JsonReadString(member->value);
        // A repeated known member, a non-string value or unprintable text rejects the whole
        // element, so a later copy never overrides an earlier one.
        if (slot || !text || !IsPrintableSchwabText(*text, MaxInfoValueBytes)) {
            return false;
        }
        slot = *text;
    }
    // The cursor is checked once the loop ends, so that a walk stopped by bad JSON is not taken as
    // a finished object, and all five members must have been seen.
    if (!JsonCursorValid(cursor) ||
        std::any_of(values.begin(), values.end(), [](const auto& value) { return !value.has_value(); })) {
        return false;
    }
    info.socketUrl = *values[0];
    info.customerId = *values[1];
    info.correlId = *values[2];
    info.channel = *values[3];
    info.functionId = *values[4];
    return true;
}

}  // namespace

int ParseUserPreference(std::string_view body, StreamerInfo& out) {
    if (body.empty()) {
        return UserPreferenceInvalid;
    }
    if (body.size() > MaxRestResponseBytes) {
        return UserPreferenceTooLarge;
    }
    std::optional<std::string_view> list;
    JsonCursor cursor = JsonBeginObject(body);
    while (const auto member = JsonNextMember(cursor)) {
        if (member->key == "streamerInfo") {
            // A second "streamerInfo" member makes the whole answer invalid.
            if (list) {
                return UserPreferenceInvalid;
            }
            list = member->value;
        }
    }
    if (!JsonCursorValid(cursor) || !list) {
        return UserPreferenceInvalid;
    }
    std::optional<std::string_view> entry;
    JsonCursor elements = JsonBeginArray(*list);
    while (const auto element = JsonNextElement(elements)) {
        // Only a one-element array is accepted, so any second element fails the answer.
        if (entry) {
            return UserPreferenceInvalid;
        }
        entry = element;
    }
    // Parsing into a local value leaves out untouched when any field fails.
    StreamerInfo parsed;
    if (!JsonCursorValid(elements) || !entry || !ParseStreamerInfo(*entry, parsed)) {
        return UserPreferenceInvalid;
    }
    out = std::move(parsed);
    return UserPreferenceParsed;
}

}  // namespace vantora::broker
