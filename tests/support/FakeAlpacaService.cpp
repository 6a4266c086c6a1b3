/*
 * Serves canned Alpaca-style market data to a client under test. REST bar and snapshot requests go
 * through Answer, and stream text frames go through OnStreamMessage; both run from the loopback
 * server's handlers. SetSymbol stores a symbol's data and registers its two REST paths, while
 * SetHttpOverride and SetStreamScript swap in test behaviour. symbols_, override_, script_ and
 * subscribeCounts_ are shared with the handlers under mutex_. Each handler copies out what it
 * needs before calling test code or sending, so neither happens with the mutex held. The static
 * helpers build New York timestamps and bar JSON for fixtures.
 */
#include "support/FakeAlpacaService.h"

#include <algorithm>
#include <cstdio>

#include "broker/JsonReader.h"
#include "support/HttpParameters.h"
#include "support/NewYorkToday.h"

namespace vantora::test {
namespace {

HttpReply Json(int status, std::string body) {
    HttpReply reply;
    reply.status = status;
    reply.headers.emplace_back("Content-Type", "application/json");
    reply.body = std::move(body);
    return reply;
}

// Days since 1970-01-01 for a Gregorian date, counting years from March so the leap day falls
// last. For 1970-01-01 the year becomes 1969, era is 4, yearOfEra 369, dayOfYear 306 and dayOfEra
// 135080, and 4*146097 + 135080 - 719468 gives 0.
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    year -= month <= 2 ? 1 : 0;
    // Rounds toward negative infinity for years before 0, so yearOfEra always lands in 0..399.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

// The raw text of each string element of the member's array, joined back into an array.
std::string ListOf(std::string_view object, std::string_view key) {
    // Gives the member's raw JSON text as found, or an empty string when the key is absent;
    // callers treat empty as a stream the client did not ask for.
    const auto array = broker::JsonFindMember(object, key);
    return array ? std::string(*array) : std::string();
}

}  // namespace

FakeAlpacaService::FakeAlpacaService(std::string keyId, std::string secretKey, std::string feed)
    : keyId_(std::move(keyId)), secretKey_(std::move(secretKey)), feed_(std::move(feed)) {
    WebSocketHandlers handlers;
    // The scripted greeting is copied under the lock and sent after it is released, so a slow Send
    // never holds mutex_.
    handlers.onOpen = [this](WebSocketPeer& peer) {
        std::string greeting = R"([{"T":"success","msg":"connected"}])";
        {
            std::lock_guard lock(mutex_);
            if (script_.onOpen) {
                greeting = *script_.onOpen;
            }
        }
        if (!greeting.empty()) {
            peer.Send(greeting);
        }
    };
    handlers.onMessage = [this](WebSocketPeer& peer, const std::string& text) { OnStreamMessage(peer, text); };
    // The stream path comes from the feed, for example /v2/iex with the default feed.
    server_.HandleWebSocket("/v2/" + feed_, std::move(handlers));
}

FakeAlpacaService::~FakeAlpacaService() = default;

void FakeAlpacaService::SetSymbol(const std::string& symbol, FakeAlpacaSymbol data) {
    {
        std::lock_guard lock(mutex_);
        symbols_[symbol] = std::move(data);
    }
    // Registration runs outside the lock. Both paths lead to Answer, which looks the symbol up
    // again on each request, so a later SetSymbol for the same symbol changes what is served.
    Route(symbol);
}

void FakeAlpacaService::Route(const std::string& symbol) {
    for (const char* resource : {"/bars", "/snapshot"}) {
        server_.HandleHttp("/v2/stocks/" + symbol + resource,
                           [this](const ReceivedHttpRequest& request) { return Answer(request); });
    }
}

void FakeAlpacaService::SetHttpOverride(std::function<std::optional<HttpReply>(const ReceivedHttpRequest&)> override) {
    std::lock_guard lock(mutex_);
    override_ = std::move(override);
}

void FakeAlpacaService::SetStreamScript(StreamScript script) {
    std::lock_guard lock(mutex_);
    script_ = std::move(script);
}

HttpReply FakeAlpacaService::Answer(const ReceivedHttpRequest& request) {
    // The override is copied under the lock and called without it, so an override may itself call
    // SetSymbol or SetHttpOverride without deadlocking on mutex_.
    std::function<std::optional<HttpReply>(const ReceivedHttpRequest&)> override;
    {
        std::lock_guard lock(mutex_);
        override = override_;
    }
    // Credentials and feed are checked before the override runs, so an override only sees
    // authorized requests on the configured feed. Each refusal increments refused_, which
    // RefusedRequests reports.
    if (request.Header("APCA-API-KEY-ID") != keyId_ || request.Header("APCA-API-SECRET-KEY") != secretKey_) {
        ++refused_;
        return Json(401, R"({"code":40110000,"message":"request is not authorized"})");
    }
    if (QueryValue(request.target, "feed") != feed_) {
        ++refused_;
        return Json(400, R"({"code":42210000,"message":"invalid feed"})");
    }
    if (override) {
        // When the override returns nullopt, the request falls through to the normal symbol
        // handling.
        if (auto reply = override(request)) {
            return *reply;
        }
    }
    // "/v2/stocks/" + symbol + "/bars" or "/snapshot"
    const std::string_view path = request.path;
    const auto slash = path.rfind('/');
    // Eleven is the length of "/v2/stocks/". For /v2/stocks/AAPL/bars the last slash is at 15,
    // which gives symbol AAPL and resource /bars.
    const std::string symbol(path.substr(11, slash - 11));
    const std::string_view resource = path.substr(slash);
    std::lock_guard lock(mutex_);
    const auto found = symbols_.find(symbol);
    if (found == symbols_.end()) {
        return Json(404, R"({"code":40410000,"message":"not found"})");
    }
    if (resource == "/snapshot") {
        HttpReply reply = Json(200, found->second.snapshot);
        // The delay is handed to the server with the reply rather than slept here, so mutex_ is
        // released as soon as Answer returns.
        reply.delay = found->second.snapshotDelay;
        return reply;
    }
    const std::string timeframe = QueryValue(request.target, "timeframe");
    // Only timeframe 1Day selects the daily bars; any other or missing timeframe gets the minute
    // bars.
    const auto& bars = timeframe == "1Day" ? found->second.dailyBars : found->second.minuteBars;
    return AnswerBars(request, bars, found->second.barsPerPage, symbol);
}

// Pages count from zero, and token pageN selects page N. With perPage 2 and 5 bars, no token gives
// bars 0-1 and next page1, page2 gives bar 4 and a null token, and page3 starts past the end, so
// both bars and the token are null.
HttpReply FakeAlpacaService::AnswerBars(const ReceivedHttpRequest& request, const std::vector<std::string>& bars,
                                        std::size_t perPage, const std::string& symbol) {
    const std::string token = QueryValue(request.target, "page_token");
    std::size_t page = 0;
    if (!token.empty()) {
        page = static_cast<std::size_t>(std::stoul(token.substr(4)));  // "page" + number
    }
    const std::size_t first = page * perPage;
    std::string body = R"({"symbol":")" + symbol + R"(","bars":)";
    if (first >= bars.size()) {
        body += "null";
    } else {
        body += "[";
        for (std::size_t i = first; i < std::min(bars.size(), first + perPage); ++i) {
            body += (i > first ? "," : "") + bars[i];
        }
        body += "]";
    }
    const bool more = first + perPage < bars.size();
    body += R"(,"next_page_token":)";
    body += more ? "\"page" + std::to_string(page + 1) + "\"" : std::string("null");
    body += "}";
    return Json(200, body);
}

void FakeAlpacaService::OnStreamMessage(WebSocketPeer& peer, const std::string& text) {
    // Text without a string action member gets no answer, and neither does any action other than
    // auth or subscribe.
    const auto action = broker::JsonMemberString(text, "action");
    if (!action) {
        return;
    }
    std::unique_lock lock(mutex_);
    if (*action == "auth") {
        const auto key = broker::JsonMemberString(text, "key");
        const auto secret = broker::JsonMemberString(text, "secret");
        if (!key || *key != keyId_ || !secret || *secret != secretKey_) {
            ++refused_;
            // The mutex is released before each Send, so no peer write happens while it is held.
            lock.unlock();
            peer.Send(R"([{"T":"error","code":402,"msg":"auth failed"}])");
            return;
        }
        const std::string answer = script_.afterAuthenticate.value_or(R"([{"T":"success","msg":"authenticated"}])");
        lock.unlock();
        if (!answer.empty()) {
            peer.Send(answer);
        }
        return;
    }
    if (*action != "subscribe") {
        return;
    }
    // Counted per peer pointer and never reset, so a second subscribe on the same socket passes
    // count 2 to beforeConfirmation.
    const int count = ++subscribeCounts_[&peer];
    std::string confirmation = R"([{"T":"subscription")";
    // Streams are echoed in this fixed order, each with the client's own list text; streams the
    // client did not name are left out.
    for (const char* stream : {"trades", "quotes", "statuses", "dailyBars", "bars", "updatedBars"}) {
        const std::string list = ListOf(text, stream);
        // The comparison is by whole name, so omitBarsConfirmation drops only bars, not dailyBars
        // or updatedBars.
        if (list.empty() || (script_.omitBarsConfirmation && std::string_view(stream) == "bars")) {
            continue;
        }
        confirmation += std::string(",\"") + stream + "\":" + list;
    }
    const std::string trades = ListOf(text, "trades");
    if (!trades.empty()) {
        confirmation += R"(,"corrections":)" + trades + R"(,"cancelErrors":)" + trades;
    }
    confirmation += "}]";
    // The callback is copied so it can run after unlocking. It receives the peer, so it can send
    // its own frames before deciding whether the confirmation goes out.
    auto before = script_.beforeConfirmation;
    lock.unlock();
    if (!before || before(peer, count)) {
        peer.Send(confirmation);
    }
}

// Uses a plain substring test over every text the peer received. A message counts if it holds the
// subscribe action and the quoted symbol anywhere, so "AAP" does not match a message naming only
// "AAPL".
bool FakeAlpacaService::Subscribed(const WebSocketPeer& stream, std::string_view symbol) {
    const std::string quoted = "\"" + std::string(symbol) + "\"";
    for (const auto& message : stream.Received()) {
        if (message.find(R"("action":"subscribe")") != std::string::npos && message.find(quoted) != std::string::npos) {
            return true;
        }
    }
    return false;
}

broker::NewYorkDate FakeAlpacaService::NewYorkToday() {
    return test::NewYorkToday();
}

// Treats the wall time as UTC, then tries four hours before five and keeps the first candidate the
// zone maps back to the same date, hour and minute (seconds are not compared). For 09:30 on a date
// where four hours matches, the result is 13:30 UTC. Trying four first picks the earlier instant
// when both offsets match, and five hours is used when neither does.
std::int64_t FakeAlpacaService::NewYorkUnixSeconds(const broker::NewYorkDate& date, int hour, int minute, int second) {
    const broker::EasternTimeZone zone;
    const std::int64_t wall =
        DaysFromCivil(date.year, date.month, date.day) * 86400 + hour * 3600 + minute * 60 + second;
    for (const int offset : {4, 5}) {
        const std::int64_t utc = wall + offset * 3600;
        const auto local = zone.ToEasternTime(utc);
        if (local && local->Date() == date && static_cast<int>(local->hour) == hour &&
            static_cast<int>(local->minute) == minute) {
            return utc;
        }
    }
    return wall + 5 * 3600;
}

std::string FakeAlpacaService::NewYorkTime(const broker::NewYorkDate& date, int hour, int minute, int second) {
    std::int64_t seconds = NewYorkUnixSeconds(date, hour, minute, second);
    // Splits the instant into whole days since 1970-01-01 and seconds of that day, then turns days
    // back into a date by reversing DaysFromCivil. Days 0 gives era 4, dayOfEra 135080, yearOfEra
    // 369, dayOfYear 306, mp 10, day 1 and month 1, so year 1970.
    const std::int64_t days = seconds / 86400;
    seconds %= 86400;
    // civil from days
    const std::int64_t z = days + 719468;
    const std::int64_t era = z / 146097;
    const auto dayOfEra = static_cast<unsigned>(z - era * 146097);
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned mp = (5 * dayOfYear + 2) / 153;
    const unsigned day = dayOfYear - (153 * mp + 2) / 5 + 1;
    const unsigned month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
    char text[96];
    // The output has the form YYYY-MM-DDTHH:MM:SSZ, so the text gives the UTC instant rather than
    // the New York wall time.
    std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02lld:%02lld:%02lldZ", static_cast<long long>(year), month, day,
                  static_cast<long long>(seconds / 3600), static_cast<long long>(seconds / 60 % 60),
                  static_cast<long long>(seconds % 60));
    return text;
}

std::string FakeAlpacaService::Bar(const std::string& time, double open, double high, double low, double close,
                                   std::uint64_t volume) {
    char text[256];
    // vw repeats the close, the trade count n is fixed, and prices print with four decimals.
    std::snprintf(text, sizeof text, R"({"t":"%s","o":%.4f,"h":%.4f,"l":%.4f,"c":%.4f,"v":%llu,"n":10,"vw":%.4f})",
                  time.c_str(), open, high, low, close, static_cast<unsigned long long>(volume), close);
    return text;
}

}  // namespace vantora::test
