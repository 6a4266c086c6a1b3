// Sections: helpers; construction and routing; OAuth authorize and token endpoints; market data and user preference;
// streamer; message builders.
#include "support/FakeSchwabService.h"

#include <algorithm>
#include <cstdio>

#include "broker/JsonReader.h"
#include "broker/SensitiveString.h"
#include "broker/TextEncoders.h"
#include "support/HttpParameters.h"

namespace vantora::test {
namespace {

// --- helpers ---

std::int64_t NowSeconds() {
    // Whole seconds since the epoch; access-token expiry times are kept in this unit.
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Milliseconds since the epoch, used for every streamer timestamp.
std::uint64_t NowMilliseconds() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

// Every JSON reply, errors included, carries Content-Type application/json.
HttpReply Json(int status, std::string body) {
    HttpReply reply;
    reply.status = status;
    reply.headers.emplace_back("Content-Type", "application/json");
    reply.body = std::move(body);
    return reply;
}

// Builds the error and error_description body by plain concatenation, so both texts go in as
// given.
HttpReply OAuthError(int status, std::string_view error, std::string_view description) {
    return Json(status, R"({"error":")" + std::string(error) + R"(","error_description":")" + std::string(description) +
                            R"("})");
}

// The single reply for any data request whose bearer token fails the check.
HttpReply Unauthorized() {
    return Json(401, R"({"errors":[{"id":"fake-401","status":"401","title":"Unauthorized",)"
                     R"("detail":"Access token is missing, invalid or expired"}]})");
}

// Splits on commas and keeps empty items: "AAPL,,MSFT" gives AAPL, an empty item and MSFT. A
// trailing comma adds nothing, because the loop stops once the rest is empty. An empty list gives
// no items.
std::vector<std::string> SplitList(std::string_view list) {
    std::vector<std::string> items;
    while (!list.empty()) {
        const auto comma = list.find(',');
        items.emplace_back(list.substr(0, comma));
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    }
    return items;
}

// Wraps one reply in a response array. It echoes service, command and request id, always names
// CorrelId, and puts the code and message under content.
std::string StreamerResponse(std::string_view service, std::string_view command, std::string_view requestId,
                             std::uint64_t code, std::string_view message) {
    return R"({"response":[{"service":")" + std::string(service) + R"(","command":")" + std::string(command) +
           R"(","requestid":")" + std::string(requestId) + R"(","SchwabClientCorrelId":")" +
           std::string(FakeSchwabService::CorrelId) + R"(","timestamp":)" + std::to_string(NowMilliseconds()) +
           R"(,"content":{"code":)" + std::to_string(code) + R"(,"msg":")" + std::string(message) + R"("}}]})";
}

// The codes for which a subscription's initial data is still sent after its confirmation.
bool IsSuccessCode(std::uint64_t code) {
    return code == 0 || code == 26;
}

}  // namespace

// --- construction and routing ---

FakeSchwabService::FakeSchwabService(std::string appKey, std::string appSecret)
    : appKey_(std::move(appKey)), appSecret_(std::move(appSecret)) {
    // The authorize and token paths have their own handlers. The three data paths share one
    // handler, which checks the token and then dispatches on the path.
    server_.HandleHttp("/v1/oauth/authorize",
                       [this](const ReceivedHttpRequest& request) { return AnswerAuthorize(request); });
    server_.HandleHttp("/v1/oauth/token", [this](const ReceivedHttpRequest& request) { return AnswerToken(request); });
    for (const char* path : {"/marketdata/v1/quotes", "/marketdata/v1/pricehistory", "/trader/v1/userPreference"}) {
        server_.HandleHttp(path, [this](const ReceivedHttpRequest& request) { return AnswerMarketData(request); });
    }
    WebSocketHandlers handlers;
    // Every text frame from a streamer client goes to OnStreamerMessage.
    handlers.onMessage = [this](WebSocketPeer& peer, const std::string& text) { OnStreamerMessage(peer, text); };
    server_.HandleWebSocket(std::string(StreamerPath), std::move(handlers));
}

FakeSchwabService::~FakeSchwabService() = default;

// Replaces any earlier entry; quotes, candles and initial streamer data all read from this table.
void FakeSchwabService::SetSymbol(const std::string& symbol, FakeSchwabSymbol data) {
    std::lock_guard lock(mutex_);
    symbols_[symbol] = std::move(data);
}

// The override sees only requests whose token passed. Returning nullopt lets the normal answer
// run.
void FakeSchwabService::SetHttpOverride(std::function<std::optional<HttpReply>(const ReceivedHttpRequest&)> override) {
    std::lock_guard lock(mutex_);
    override_ = std::move(override);
}

// HandleStreamerRequest copies the script when it starts, so a change applies to the next request,
// not to one already being handled.
void FakeSchwabService::SetStreamerScript(StreamerScript script) {
    std::lock_guard lock(mutex_);
    script_ = std::move(script);
}

// Keys are recorded per peer address and per service, in subscription order; an unknown peer or
// service gives an empty list.
std::vector<std::string> FakeSchwabService::SubscribedKeys(const WebSocketPeer& peer, std::string_view service) const {
    std::lock_guard lock(mutex_);
    const auto state = peers_.find(&peer);
    if (state == peers_.end()) {
        return {};
    }
    const auto keys = state->second.keys.find(service);
    return keys == state->second.keys.end() ? std::vector<std::string>() : keys->second;
}

// --- OAuth authorize and token endpoints ---

void FakeSchwabService::SetRegisteredCallbackUrl(std::string callbackUrl) {
    std::lock_guard lock(mutex_);
    registeredCallbackUrl_ = std::move(callbackUrl);
}

// Checks, in order, the method, client_id, redirect_uri and response_type; every refusal after the
// method check counts in refused_. On success it redirects with a new code. For example, if
// issued_ starts at 0, the code is C0.fake-code-1@, sent as code=C0.fake-code-1%40.
HttpReply FakeSchwabService::AnswerAuthorize(const ReceivedHttpRequest& request) {
    if (request.method != "GET") {
        return OAuthError(405, "invalid_request", "Method not allowed");
    }
    const std::string clientId = PercentDecoded(QueryValue(request.target, "client_id"));
    const std::string redirect = PercentDecoded(QueryValue(request.target, "redirect_uri"));
    const std::string state = PercentDecoded(QueryValue(request.target, "state"));
    std::lock_guard lock(mutex_);
    if (clientId != appKey_) {
        ++refused_;
        return OAuthError(400, "invalid_client", "Unknown client_id");
    }
    // With no registered callback URL, every authorize request is refused.
    if (registeredCallbackUrl_.empty() || redirect != registeredCallbackUrl_) {
        ++refused_;
        return OAuthError(400, "invalid_request", "The redirect_uri does not match the registered callback URL");
    }
    // response_type is compared without percent-decoding.
    if (QueryValue(request.target, "response_type") != "code") {
        ++refused_;
        return OAuthError(400, "unsupported_response_type", "Only response_type=code is supported");
    }
    // Schwab's codes end in '@', which travels percent-encoded.
    std::string code = "C0.fake-code-" + std::to_string(++issued_) + "@";
    // The code and the state are appended percent-encoded; an empty state adds no state parameter.
    std::string location = redirect + "?code=";
    broker::AppendPercentEncoded(code, location);
    if (!state.empty()) {
        location += "&state=";
        broker::AppendPercentEncoded(state, location);
    }
    // The code remembers its redirect_uri, so the token exchange can demand the same one. issued_
    // is shared with token issuing, so each code and access token gets a fresh number.
    authorizationCodes_[std::move(code)] = redirect;
    HttpReply reply;
    reply.status = 302;
    reply.headers.emplace_back("Location", std::move(location));
    return reply;
}

// Registers a code directly, as if an authorize request had issued it for this redirect URI.
void FakeSchwabService::AddAuthorizationCode(std::string code, std::string redirectUri) {
    std::lock_guard lock(mutex_);
    authorizationCodes_[std::move(code)] = std::move(redirectUri);
}

// The only refresh token accepted until a later issue replaces it; an empty one makes every
// refresh fail.
void FakeSchwabService::SetRefreshToken(std::string refreshToken) {
    std::lock_guard lock(mutex_);
    refreshToken_ = std::move(refreshToken);
}

std::string FakeSchwabService::CurrentRefreshToken() const {
    std::lock_guard lock(mutex_);
    return refreshToken_;
}

// When true, each refresh issues a new refresh token; when false, the stored one is returned
// again.
void FakeSchwabService::SetRotateRefreshToken(bool rotate) {
    std::lock_guard lock(mutex_);
    rotate_ = rotate;
}

void FakeSchwabService::SetAccessTokenLifetime(std::chrono::seconds lifetime) {
    std::lock_guard lock(mutex_);
    accessLifetime_ = lifetime;
}

void FakeSchwabService::SetRefreshRefusal(RefreshRefusal refusal) {
    std::lock_guard lock(mutex_);
    refusal_ = refusal;
}

void FakeSchwabService::QueueTokenReply(HttpReply reply) {
    std::lock_guard lock(mutex_);
    tokenReplies_.push_back(std::move(reply));
}

// Issues an access token without any token request, with the same lifetime and counter as
// IssueTokens.
std::string FakeSchwabService::IssueAccessToken() {
    std::lock_guard lock(mutex_);
    std::string token = "I0.fake-access-" + std::to_string(++issued_) + "@";
    accessTokens_[token] = NowSeconds() + accessLifetime_.count();
    return token;
}

// Forgets every access token, so each later bearer check and streamer login fails until a new
// token is issued; the refresh token stays.
void FakeSchwabService::ExpireAccessTokens() {
    std::lock_guard lock(mutex_);
    accessTokens_.clear();
}

// Callers hold mutex_. The expiry must lie strictly after now: with a lifetime of 0, the expiry
// equals the current second and the token is already invalid.
bool FakeSchwabService::IsValidAccessToken(std::string_view token) const {
    const auto found = accessTokens_.find(token);
    return found != accessTokens_.end() && found->second > NowSeconds();
}

// Queued replies come first, one per request in FIFO order, before the method and credentials are
// even looked at. The OAuth checks run only when the queue is empty.
HttpReply FakeSchwabService::AnswerToken(const ReceivedHttpRequest& request) {
    ++tokenRequests_;
    {
        std::lock_guard lock(mutex_);
        if (!tokenReplies_.empty()) {
            HttpReply reply = std::move(tokenReplies_.front());
            tokenReplies_.pop_front();
            return reply;
        }
    }
    if (request.method != "POST") {
        return OAuthError(405, "invalid_request", "Method not allowed");
    }
    broker::sensitive::SensitiveString expected;
    // The client must send exactly Basic base64(appKey:appSecret).
    broker::EncodeBase64(appKey_ + ":" + appSecret_, expected);
    if (request.Header("Authorization") != "Basic " + std::string(expected.view())) {
        ++refused_;
        return OAuthError(401, "invalid_client", "Unauthorized");
    }
    // Only the prefix is compared, so a content type with a charset parameter after it is
    // accepted.
    if (request.Header("Content-Type").rfind("application/x-www-form-urlencoded", 0) != 0) {
        ++refused_;
        return OAuthError(400, "invalid_request", "Unsupported content type");
    }
    const std::string grant = PercentDecoded(ParameterValue(request.body, "grant_type"));
    // The lock stays held to the end, including IssueTokens, which needs mutex_ held.
    std::unique_lock lock(mutex_);
    if (grant == "authorization_code") {
        const std::string code = PercentDecoded(ParameterValue(request.body, "code"));
        const std::string redirect = PercentDecoded(ParameterValue(request.body, "redirect_uri"));
        const auto found = authorizationCodes_.find(code);
        // A code is refused if it is unknown or paired with another redirect_uri. It is erased
        // once used, so a second exchange of it fails.
        if (found == authorizationCodes_.end() || found->second != redirect) {
            ++refused_;
            return OAuthError(400, "invalid_grant", "The authorization code is invalid, expired or used");
        }
        authorizationCodes_.erase(found);
        return IssueTokens(true);
    }
    if (grant == "refresh_token") {
        const std::string token = PercentDecoded(ParameterValue(request.body, "refresh_token"));
        // An empty stored refresh token refuses every refresh.
        if (refreshToken_.empty() || token != refreshToken_) {
            ++refused_;
            // AuthenticationError answers with a nested, escaped error text in place of the plain
            // invalid_grant.
            if (refusal_ == RefreshRefusal::AuthenticationError) {
                return Json(400, R"({"error":"unsupported_token_type","error_description":"400 Bad Request: )"
                                 R"(\"{\\\"error_description\\\":\\\"Exception while authenticating refresh token\\\",)"
                                 R"(\\\"error\\\":\\\"refresh_token_authentication_error\\\"}\""})");
            }
            return OAuthError(400, "invalid_grant", "The refresh token is invalid or expired");
        }
        // An authorization-code grant always gets a new refresh token; a refresh gets one only
        // while rotate_ is set.
        return IssueTokens(rotate_);
    }
    // Any other grant type, including a missing one, ends here.
    ++refused_;
    return OAuthError(400, "unsupported_grant_type", "Unsupported grant type");
}

// mutex_ held.
HttpReply FakeSchwabService::IssueTokens(bool newRefreshToken) {
    // The refresh token reuses the access token's number. With issued_ at 1 after one authorize
    // request, a code exchange returns I0.fake-access-2@ and fake-refresh-2. Without rotation, a
    // refresh keeps the stored refresh token unless none exists yet.
    const std::string access = "I0.fake-access-" + std::to_string(++issued_) + "@";
    accessTokens_[access] = NowSeconds() + accessLifetime_.count();
    if (newRefreshToken || refreshToken_.empty()) {
        refreshToken_ = "fake-refresh-" + std::to_string(issued_);
    }
    return Json(200, R"({"expires_in":)" + std::to_string(accessLifetime_.count()) +
                         R"(,"token_type":"Bearer","scope":"api","refresh_token":")" + refreshToken_ +
                         R"(","access_token":")" + access + R"(","id_token":"eyJhbGciOiJub25lIn0.e30."})");
}

// --- market data and user preference ---

HttpReply FakeSchwabService::AnswerMarketData(const ReceivedHttpRequest& request) {
    // The override is copied under the lock and called after the lock is released, so it runs
    // without mutex_ held.
    std::function<std::optional<HttpReply>(const ReceivedHttpRequest&)> override;
    {
        std::lock_guard lock(mutex_);
        const std::string authorization = request.Header("Authorization");
        // Seven characters skip "Bearer ". Any other scheme, or a token that is unknown or
        // expired, gets 401 and counts as refused.
        if (authorization.rfind("Bearer ", 0) != 0 || !IsValidAccessToken(std::string_view(authorization).substr(7))) {
            ++refused_;
            return Unauthorized();
        }
        override = override_;
    }
    if (override) {
        if (auto reply = override(request)) {
            return *reply;
        }
    }
    // Checked after the override, so an override may answer methods other than GET.
    if (request.method != "GET") {
        return Json(405, R"({"errors":[{"status":"405","title":"Method Not Allowed"}]})");
    }
    if (request.path == "/marketdata/v1/quotes") {
        return AnswerQuotes(request);
    }
    if (request.path == "/marketdata/v1/pricehistory") {
        return AnswerPriceHistory(request);
    }
    // Only three paths are routed here, so the remaining one is the user-preference path.
    return AnswerUserPreference();
}

HttpReply FakeSchwabService::AnswerQuotes(const ReceivedHttpRequest& request) {
    // The symbols are decoded and then split on commas; an empty fields parameter includes the
    // reference block.
    const auto symbols = SplitList(PercentDecoded(QueryValue(request.target, "symbols")));
    const std::string fields = PercentDecoded(QueryValue(request.target, "fields"));
    const bool withReference = fields.empty() || fields.find("reference") != std::string::npos;
    std::string body = "{";
    std::string invalid;
    std::lock_guard lock(mutex_);
    for (const std::string& symbol : symbols) {
        const auto found = symbols_.find(symbol);
        if (found == symbols_.end()) {
            invalid += (invalid.empty() ? "\"" : ",\"") + symbol + "\"";
            continue;
        }
        // body.size() > 1 tells whether an entry already follows the opening brace. The stored
        // quote text is inserted as the members of the quote object, as it is.
        body += (body.size() > 1 ? ",\"" : "\"") + symbol + R"(":{"assetMainType":"EQUITY","assetSubType":"COE",)" +
                R"("quoteType":"NBBO","realtime":true,"ssid":1,"symbol":")" + symbol + R"(","quote":{)" +
                found->second.quote + "}";
        if (withReference) {
            body += R"(,"reference":{"cusip":"000000000","description":")" + symbol +
                    R"( fake equity","exchange":"Q","exchangeName":"NASDAQ"})";
        }
        body += "}";
    }
    // For example, with symbols=AAPL,ZZZ and only AAPL in the table, the body holds AAPL's entry
    // followed by "errors":{"invalidSymbols":["ZZZ"]}. With no known symbol, it holds only the
    // errors.
    if (!invalid.empty()) {
        body += std::string(body.size() > 1 ? "," : "") + R"("errors":{"invalidSymbols":[)" + invalid + "]}";
    }
    return Json(200, body + "}");
}

HttpReply FakeSchwabService::AnswerPriceHistory(const ReceivedHttpRequest& request) {
    const std::string symbol = PercentDecoded(QueryValue(request.target, "symbol"));
    const bool daily = QueryValue(request.target, "frequencyType") == "daily";
    // The dates are read without percent-decoding; a value that fails to parse sets no bound on
    // that side.
    const std::string start = QueryValue(request.target, "startDate");
    const std::string end = QueryValue(request.target, "endDate");
    const auto after = broker::JsonReadUnsigned(start);
    const auto before = broker::JsonReadUnsigned(end);
    std::string candles;
    std::lock_guard lock(mutex_);
    const auto found = symbols_.find(symbol);
    if (found != symbols_.end()) {
        // Both bounds are inclusive: with startDate 1000 and endDate 2000, candles at 1000 and at
        // 2000 are kept. A candle without a datetime counts as 0.
        for (const std::string& candle : daily ? found->second.dailyCandles : found->second.minuteCandles) {
            const auto time = broker::JsonMemberUnsigned(candle, "datetime").value_or(0);
            if ((after && time < *after) || (before && time > *before)) {
                continue;  // Schwab answers only the asked window
            }
            candles += (candles.empty() ? "" : ",") + candle;
        }
    }
    // An unknown symbol, or a window that matches no candle, gives an empty list with empty true.
    return Json(200, R"({"candles":[)" + candles + R"(],"symbol":")" + symbol + R"(","empty":)" +
                         (candles.empty() ? "true" : "false") + "}");
}

HttpReply FakeSchwabService::AnswerUserPreference() {
    // The streamer URL and ids come from this service's constants. A streamer request must later
    // carry the same CorrelId, and a login the same CustomerId.
    return Json(200, R"({"accounts":[{"accountNumber":"12345678","primaryAccount":true,"type":"BROKERAGE",)"
                     R"("nickName":"Individual","displayAcctId":"...678","autoPositionEffect":false,)"
                     R"("accountColor":"Green"}],"streamerInfo":[{"streamerSocketUrl":")" +
                         StreamerUrl() + R"(","schwabClientCustomerId":")" + std::string(CustomerId) +
                         R"(","schwabClientCorrelId":")" + std::string(CorrelId) + R"(","schwabClientChannel":")" +
                         std::string(Channel) + R"(","schwabClientFunctionId":")" + std::string(FunctionId) +
                         R"("}],"offers":[{"level2Permissions":true,"mktDataPermission":"NP"}]})");
}

// --- streamer ---

void FakeSchwabService::OnStreamerMessage(WebSocketPeer& peer, const std::string& text) {
    // A message with a requests array is handled element by element; anything else is handled as a
    // single request. Replies collect in outgoing and go out afterwards in order. LOGOUT's reply
    // is the exception: it is sent at once, so it goes ahead of replies to earlier requests in the
    // same batch.
    std::vector<std::string> outgoing;
    if (const auto requests = broker::JsonFindMember(text, "requests")) {
        broker::JsonCursor cursor = broker::JsonBeginArray(*requests);
        while (const auto request = broker::JsonNextElement(cursor)) {
            HandleStreamerRequest(peer, *request, outgoing);
        }
    } else {
        HandleStreamerRequest(peer, text, outgoing);
    }
    for (std::string& message : outgoing) {
        peer.Send(std::move(message));
    }
}

void FakeSchwabService::HandleStreamerRequest(WebSocketPeer& peer, std::string_view request,
                                              std::vector<std::string>& outgoing) {
    const std::string service(broker::JsonMemberString(request, "service").value_or(""));
    const std::string command(broker::JsonMemberString(request, "command").value_or(""));
    const std::string requestId(broker::JsonMemberString(request, "requestid").value_or(""));
    const auto customer = broker::JsonMemberString(request, "SchwabClientCustomerId");
    const auto correl = broker::JsonMemberString(request, "SchwabClientCorrelId");
    const auto parameters = broker::JsonFindMember(request, "parameters");
    // Code 21 for any missing field or a wrong correlation id; the customer id is compared only on
    // login.
    if (service.empty() || command.empty() || requestId.empty() || !customer || !correl || *correl != CorrelId) {
        outgoing.push_back(StreamerResponse(service, command, requestId, 21, "Bad command formatting"));
        return;
    }
    std::unique_lock lock(mutex_);
    // The script is copied so its callback can run after the lock is released. peers_ keys state
    // by the peer's address and creates it on first use.
    const StreamerScript script = script_;
    PeerState& state = peers_[&peer];
    if (service == "ADMIN" && command == "LOGIN") {
        const auto token = parameters ? broker::JsonMemberString(*parameters, "Authorization") : std::nullopt;
        // A wrong customer id or a bad token gives code 3. A valid login still fails with
        // script.loginCode when that is set and non-zero.
        const bool valid = *customer == CustomerId && token && IsValidAccessToken(*token);
        const std::uint64_t code = valid ? script.loginCode.value_or(0) : 3;
        if (code != 0) {
            outgoing.push_back(StreamerResponse(service, command, requestId, code, "Login denied"));
            return;
        }
        state.loggedIn = true;
        ++logins_;
        // Only one peer stays logged in. A login from another peer marks the earlier one logged
        // out, then unlocks before sending to it. The earlier peer is told with code 12, as a
        // response with request id 0 or as a notify, and is closed with 1000.
        WebSocketPeer* earlier = std::exchange(loggedInPeer_, &peer);
        if (earlier != nullptr && earlier != &peer) {
            peers_[earlier].loggedIn = false;
            lock.unlock();
            const std::string notice = "A newer streamer connection of this login took over; one streamer per user";
            if (script.takeover == TakeoverNotice::Response) {
                earlier->Send(StreamerResponse("ADMIN", "LOGIN", "0", 12, notice));
            } else {
                earlier->Send(R"({"notify":[{"service":"ADMIN","timestamp":)" + std::to_string(NowMilliseconds()) +
                              R"(,"content":{"code":12,"msg":")" + notice + R"("}}]})");
            }
            earlier->Close(1000);
        }
        outgoing.push_back(StreamerResponse(service, command, requestId, 0, "server=fake-streamer;status=NP"));
        return;
    }
    // Every request other than LOGIN needs a logged-in peer, otherwise code 20.
    if (!state.loggedIn) {
        outgoing.push_back(StreamerResponse(service, command, requestId, 20, "Stream connection not found"));
        return;
    }
    if (service == "ADMIN" && command == "LOGOUT") {
        // Clears loggedInPeer_ only if it still points at this peer; the reply and the close
        // happen after unlocking.
        state.loggedIn = false;
        if (loggedInPeer_ == &peer) {
            loggedInPeer_ = nullptr;
        }
        lock.unlock();
        peer.Send(StreamerResponse(service, command, requestId, 0, "Logged out"));
        peer.Close(1000);
        return;
    }
    // Any other service gets code 11.
    if (service != "LEVELONE_EQUITIES" && service != "CHART_EQUITY") {
        outgoing.push_back(StreamerResponse(service, command, requestId, 11, "Service not available"));
        return;
    }
    // Other commands succeed with code 0 and leave the recorded keys as they are.
    if (command != "SUBS" && command != "ADD") {
        outgoing.push_back(StreamerResponse(service, command, requestId, 0, command + " command succeeded"));
        return;
    }
    const auto keyList = parameters ? broker::JsonMemberString(*parameters, "keys") : std::nullopt;
    std::vector<std::string> keys = SplitList(keyList.value_or(""));
    std::vector<std::string>& subscribed = state.keys[service];
    // SUBS replaces the service's keys; ADD appends without removing duplicates. SUBS AAPL,MSFT
    // followed by ADD AAPL leaves AAPL, MSFT, AAPL.
    if (command == "SUBS") {
        subscribed.clear();
    }
    subscribed.insert(subscribed.end(), keys.begin(), keys.end());
    // The count runs per peer across both services and is passed to beforeConfirmation. Initial
    // data covers only the keys of this request.
    const int count = ++state.subscriptions;
    const std::string data = script.sendInitialData ? InitialData(service, keys) : std::string();
    lock.unlock();
    // A callback returning false suppresses both the confirmation and the data; the keys stay
    // recorded.
    if (script.beforeConfirmation && !script.beforeConfirmation(peer, count)) {
        return;
    }
    const std::uint64_t code = script.subscriptionCode.value_or(0);
    outgoing.push_back(StreamerResponse(service, command, requestId, code, command + " command succeeded"));
    // Data follows the confirmation only for a success code and only when some key had members to
    // send.
    if (IsSuccessCode(code) && !data.empty()) {
        outgoing.push_back(data);
    }
}

// mutex_ held.
std::string FakeSchwabService::InitialData(const std::string& service, const std::vector<std::string>& keys) const {
    // Callers hold mutex_. Keys not in the table, and symbols with no members for this service,
    // are skipped. If none remain, the result is empty and no data message is sent.
    const bool levelOne = service == "LEVELONE_EQUITIES";
    std::string items;
    for (const std::string& key : keys) {
        const auto found = symbols_.find(key);
        if (found == symbols_.end()) {
            continue;
        }
        const std::string& members = levelOne ? found->second.levelOne : found->second.chart;
        if (!members.empty()) {
            items += (items.empty() ? "" : ",") + (levelOne ? LevelOneItem(key, members) : ChartItem(key, members));
        }
    }
    return items.empty() ? std::string() : DataMessage(service, items);
}

// --- message builders ---

std::string FakeSchwabService::Heartbeat(std::uint64_t unixMilliseconds) {
    // The heartbeat time is sent as a quoted string.
    return R"({"notify":[{"heartbeat":")" + std::to_string(unixMilliseconds) + R"("}]})";
}

// The command is always SUBS, whatever command the subscription used.
std::string FakeSchwabService::DataMessage(std::string_view service, std::string_view contentItems) {
    return R"({"data":[{"service":")" + std::string(service) + R"(","timestamp":)" + std::to_string(NowMilliseconds()) +
           R"(,"command":"SUBS","content":[)" + std::string(contentItems) + "]}]}";
}

// members must be JSON member text; it is appended after a comma, following the fixed identity
// fields.
std::string FakeSchwabService::LevelOneItem(std::string_view symbol, std::string_view members) {
    return R"({"key":")" + std::string(symbol) +
           R"(","delayed":false,"assetMainType":"EQUITY","assetSubType":"COE","cusip":"000000000")" +
           (members.empty() ? "" : ",") + std::string(members) + "}";
}

// Like LevelOneItem, but only the key comes before the members.
std::string FakeSchwabService::ChartItem(std::string_view symbol, std::string_view members) {
    return R"({"key":")" + std::string(symbol) + "\"" + (members.empty() ? "" : ",") + std::string(members) + "}";
}

// Prices are printed with four decimals, so 101.5 becomes 101.5000; volume and time are printed as
// unsigned integers.
std::string FakeSchwabService::Candle(std::uint64_t unixMilliseconds, double open, double high, double low,
                                      double close, std::uint64_t volume) {
    char text[256];
    std::snprintf(text, sizeof text,
                  R"({"open":%.4f,"high":%.4f,"low":%.4f,"close":%.4f,"volume":%llu,"datetime":%llu})", open, high, low,
                  close, static_cast<unsigned long long>(volume), static_cast<unsigned long long>(unixMilliseconds));
    return text;
}

}  // namespace vantora::test
