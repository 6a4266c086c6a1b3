/*
 * Builds the JSON text frames sent to the Schwab Streamer: a login request and a subscription
 * request holding two SUBS requests. Both builders first check the StreamerInfo values with
 * IsStreamerInfoComplete and write into a local string. They copy that string to out only once the
 * whole text fits within MaxStreamerRequestBytes, so a false return leaves out untouched. A shared
 * head helper writes the service, command, request id and both client ids, and each request then
 * adds its own parameters.
 */
#include "broker/schwab/SchwabStreamerRequests.h"

#include <algorithm>

#include "broker/TextEncoders.h"
#include "broker/schwab/SchwabText.h"

namespace vantora::broker {
namespace {

// Byte ceilings passed to IsPrintableSchwabText for each StreamerInfo value, the access token and
// each subscription key, plus the cap on the comma-joined key list.
constexpr std::size_t MaxInfoValueBytes = 4096;
constexpr std::size_t MaxTokenBytes = 16384;
constexpr std::size_t MaxKeyBytes = 128;
constexpr std::size_t MaxKeyListBytes = 65536;
// Written verbatim as the fields parameter of each subscription, without escaping.
constexpr std::string_view LevelOneFields = "0,1,2,3,4,5,8,10,11,12,19,20,32,34,35";
constexpr std::string_view ChartFields = "0,1,2,3,4,5,6,7,8";

template <typename Text>
void AppendQuoted(Text& out, std::string_view value) {
    out += '"';
    AppendJsonEscaped(value, out);
    out += '"';
}

// Writes one request object up to the opening brace of its parameters. Service, command and
// requestId go in raw, and the two client ids go through JSON escaping. The caller must write the
// parameters and both closing braces.
template <typename Text>
void AppendRequestHead(Text& out, std::string_view service, std::string_view command, std::string_view requestId,
                       const StreamerInfo& info) {
    out += R"({"service":")";
    out += service;
    out += R"(","command":")";
    out += command;
    out += R"(","requestid":")";
    out += requestId;
    out += R"(","SchwabClientCustomerId":)";
    AppendQuoted(out, info.customerId);
    out += R"(,"SchwabClientCorrelId":)";
    AppendQuoted(out, info.correlId);
    out += R"(,"parameters":{)";
}

// Appends a complete SUBS request whose keys parameter is the escaped, comma-joined key list,
// closing both the parameters and the request object.
void AppendSubscription(std::string& out, std::string_view service, std::string_view requestId,
                        const StreamerInfo& info, std::string_view keyList, std::string_view fields) {
    AppendRequestHead(out, service, "SUBS", requestId, info);
    out += R"("keys":)";
    AppendQuoted(out, keyList);
    out += R"(,"fields":")";
    out += fields;
    out += R"("}})";
}

}  // namespace

bool IsStreamerInfoComplete(const StreamerInfo& info) noexcept {
    return IsPrintableSchwabText(info.socketUrl, MaxInfoValueBytes) &&
           IsPrintableSchwabText(info.customerId, MaxInfoValueBytes) &&
           IsPrintableSchwabText(info.correlId, MaxInfoValueBytes) &&
           IsPrintableSchwabText(info.channel, MaxInfoValueBytes) &&
           IsPrintableSchwabText(info.functionId, MaxInfoValueBytes);
}

bool BuildStreamerLoginRequest(const StreamerInfo& info, std::string_view accessToken,
                               sensitive::SensitiveString& out) {
    // The token is written raw, without escaping, so any quote or backslash is refused rather than
    // allowed to end or corrupt the JSON string.
    if (!IsStreamerInfoComplete(info) || !IsPrintableSchwabText(accessToken, MaxTokenBytes) ||
        accessToken.find_first_of("\"\\") != std::string_view::npos) {
        return false;
    }
    sensitive::SensitiveString text;
    // The extra 256 bytes cover the fixed JSON text around the variable values; the string can
    // still grow past this if escaping lengthens a value.
    text.reserve(info.customerId.size() + info.correlId.size() + info.channel.size() + info.functionId.size() +
                 accessToken.size() + 256);
    text += R"({"requests":[)";
    AppendRequestHead(text, "ADMIN", "LOGIN", "0", info);
    text += R"("Authorization":")";
    text += accessToken;
    text += R"(","SchwabClientChannel":)";
    AppendQuoted(text, info.channel);
    text += R"(,"SchwabClientFunctionId":)";
    AppendQuoted(text, info.functionId);
    text += "}}]}";
    if (text.size() > MaxStreamerRequestBytes) {
        return false;
    }
    out = std::move(text);
    return true;
}

bool BuildStreamerSubscriptionRequest(const StreamerInfo& info, const std::vector<std::string>& keys,
                                      std::string& out) {
    if (!IsStreamerInfoComplete(info) || keys.empty()) {
        return false;
    }
    std::size_t listBytes = 0;
    for (std::size_t index = 0; index < keys.size(); ++index) {
        const std::string& key = keys[index];
        // Each key must pass the printable check within 128 bytes and contain no comma, because
        // commas separate keys in the joined list. It must also differ from every earlier key,
        // which is checked by searching keys[0..index). For keys {"AAPL","MSFT"}, listBytes
        // becomes 4 and then 4 + 1 + 4 = 9, matching "AAPL,MSFT".
        if (!IsPrintableSchwabText(key, MaxKeyBytes) || key.find(',') != std::string::npos ||
            std::find(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(index), key) !=
                keys.begin() + static_cast<std::ptrdiff_t>(index)) {
            return false;
        }
        listBytes += key.size() + (index > 0 ? 1 : 0);
        if (listBytes > MaxKeyListBytes) {
            return false;
        }
    }
    std::string keyList;
    keyList.reserve(listBytes);
    for (const std::string& key : keys) {
        if (!keyList.empty()) {
            keyList += ',';
        }
        keyList += key;
    }
    std::string text;
    // Doubling the variable parts leaves room for escaping; 512 covers the fixed text of both
    // requests.
    text.reserve((info.customerId.size() + info.correlId.size() + keyList.size()) * 2 + 512);
    text += R"({"requests":[)";
    // Request ids "1" and "2" are what the session matches the two subscription confirmations
    // against.
    AppendSubscription(text, "LEVELONE_EQUITIES", "1", info, keyList, LevelOneFields);
    text += ',';
    AppendSubscription(text, "CHART_EQUITY", "2", info, keyList, ChartFields);
    text += "]}";
    if (text.size() > MaxStreamerRequestBytes) {
        return false;
    }
    out = std::move(text);
    return true;
}

}  // namespace vantora::broker
