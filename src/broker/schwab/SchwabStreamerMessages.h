#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "broker/EasternTime.h"
#include "broker/schwab/SchwabSymbolState.h"
#include "broker/schwab/SchwabTimeConverter.h"

namespace vantora::broker {

inline constexpr std::size_t MaxStreamerMessageBytes = 262144;

using StreamerParseReason = std::uint8_t;
inline constexpr StreamerParseReason StreamerReasonNone = 0;
inline constexpr StreamerParseReason StreamerReasonEmptyPayload = 1;
inline constexpr StreamerParseReason StreamerReasonPayloadTooLarge = 2;
inline constexpr StreamerParseReason StreamerReasonTooManyMembers = 3;
inline constexpr StreamerParseReason StreamerReasonInvalidJson = 4;
inline constexpr StreamerParseReason StreamerReasonDuplicateField = 5;
inline constexpr StreamerParseReason StreamerReasonInvalidFieldValue = 6;
inline constexpr StreamerParseReason StreamerReasonMissingField = 7;
inline constexpr StreamerParseReason StreamerReasonMissingSymbol = 8;
inline constexpr StreamerParseReason StreamerReasonConflictingSymbols = 9;
inline constexpr StreamerParseReason StreamerReasonUnexpectedSymbol = 10;
inline constexpr StreamerParseReason StreamerReasonInvalidRange = 11;
inline constexpr StreamerParseReason StreamerReasonMissingChartTime = 12;
inline constexpr StreamerParseReason StreamerReasonAmbiguousChartSchema = 13;
inline constexpr StreamerParseReason StreamerReasonNoCompatibleChartSchema = 14;
inline constexpr StreamerParseReason StreamerReasonInvalidTimestamp = 15;
inline constexpr StreamerParseReason StreamerReasonInvalidSessionData = 16;

// Why a data message was refused. The views point at fixed texts or into the message, so the error is
// formatted before the message buffer goes.
struct StreamerParseError {
    StreamerParseReason reason = StreamerReasonNone;
    std::string_view service;
    std::string_view field;
};

// One confirmation of the client's own requests; the views point into the message.
struct StreamerResponse {
    std::string_view service;
    std::string_view command;
    std::string_view requestid;
    std::string_view correlId;
    std::uint64_t code = 0;
};

using StreamerParseResult = std::uint8_t;
inline constexpr StreamerParseResult StreamerResponsesParsed = 0;
inline constexpr StreamerParseResult StreamerNotThisKind = 1;  // no "response" / no known data
inline constexpr StreamerParseResult StreamerDataChanged = 2;  // republish
inline constexpr StreamerParseResult StreamerDataUnchanged = 3;
inline constexpr StreamerParseResult StreamerDataStale = 4;         // unchanged, an item was stale
inline constexpr StreamerParseResult StreamerSessionAdvanced = 5;   // a later New York date: reconnect
inline constexpr StreamerParseResult StreamerUnexpectedSymbol = 6;  // a symbol that is not subscribed
inline constexpr StreamerParseResult StreamerInvalidMessage = 8;
inline constexpr StreamerParseResult StreamerMessageTooLarge = 9;

// Response codes of Schwab's streamer guide that the client acts on.
inline constexpr std::uint64_t StreamerCodeSuccess = 0;
inline constexpr std::uint64_t StreamerCodeLoginDenied = 3;
inline constexpr std::uint64_t StreamerCodeServiceUnavailable = 11;
inline constexpr std::uint64_t StreamerCodeCloseConnection = 12;  // another connection of the login took over
inline constexpr std::uint64_t StreamerCodeSubscriptionSucceeded = 26;
// 0, and 26 which the guide lists as a succeeded SUBS command.
bool IsStreamerSuccessCode(std::uint64_t code) noexcept;

// Answers to the client's requests. out is replaced only on 0; its storage is reused.
StreamerParseResult ParseStreamerResponses(std::string_view message, std::string_view expectedCorrelId,
                                           std::vector<StreamerResponse>& out);

// 0 a notification with a heartbeat, 1 anything else, 2 invalid, 3 too large.
inline constexpr std::uint8_t StreamerNotifyHeartbeat = 0;
inline constexpr std::uint8_t StreamerNotifyOther = 1;
inline constexpr std::uint8_t StreamerNotifyInvalid = 2;
inline constexpr std::uint8_t StreamerNotifyTooLarge = 3;
std::uint8_t ClassifyStreamerNotify(std::string_view message) noexcept;

// The code of the first notify item that carries "content":{"code":...}. The streamer announces a
// connection it drops this way (12: another connection of the same login took over), so a client that
// only looked for heartbeats would take a dead stream for a quiet one. Absent for every other message.
std::optional<std::uint64_t> FindStreamerNotifyCode(std::string_view message) noexcept;

// Storage a worker keeps between messages so applying one allocates nothing once warmed up.
struct StreamerDataScratch {
    std::vector<SchwabSymbolState> copies;
    std::vector<std::size_t> copyOf;  // per state: 1 + its index in copies, 0 while untouched
    std::size_t used = 0;
};

// Applies level-one quotes and chart bars to the states (subscription order), whole or not at all:
// the states change only on 2, 3 and 4.
StreamerParseResult ParseStreamerData(std::string_view message, const NewYorkDate& sessionDate,
                                      const SchwabTimeConverter& converter, std::vector<SchwabSymbolState>& states,
                                      StreamerParseError& error, StreamerDataScratch& scratch);
StreamerParseResult ParseStreamerData(std::string_view message, const NewYorkDate& sessionDate,
                                      const SchwabTimeConverter& converter, std::vector<SchwabSymbolState>& states,
                                      StreamerParseError& error);

std::string_view StreamerParseReasonName(StreamerParseReason reason) noexcept;
// "service=...; field=...; reason=..." with "STREAMER" and "envelope" for empty parts.
std::string FormatStreamerParseError(const StreamerParseError& error);

}  // namespace vantora::broker
