/*
 * Turns one TWS frame body into calls on an IbkrMarketDataTransportSink. The outer Dispatch takes
 * the message id from the first four bytes, drops text-era ids, and passes the rest to
 * Implementation::Dispatch. That method parses the payload into the protobuf message kept for that
 * id and calls the sink with the fields the client uses. Tick types are narrowed by PriceKind and
 * SizeKind, size and volume text goes through ParseTwsDecimal, and contracts and bars are copied
 * into one reused IbkrContract or IbkrHistoricalBar. All messages live in one Implementation, so
 * calls on one decoder must not overlap.
 */
#include "broker/ibkr/tws/TwsMessageDecoder.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <limits>

#include "broker/ibkr/IbkrTransportExtensions.h"
#include "broker/ibkr/tws/TwsClientErrors.h"
#include "broker/ibkr/tws/TwsFraming.h"
#include "broker/ibkr/tws/proto/tws.pb.h"

namespace vantora::broker {

namespace {

// The official decoder reports a request id a message leaves out as no request.
constexpr std::int32_t NoValidId = TwsNoRequestId;

bool IsDigit(char c) noexcept {
    return c >= '0' && c <= '9';
}

// Accepts an optional minus, one or more digits, then optionally a dot with one or more digits,
// then optionally an exponent with an optional sign and one or more digits, and nothing after. So
// "-12.5e+3" passes, while "+1", ".5", "1.", "1e", " 1", "inf" and "nan" fail; from_chars alone
// would take "inf" and "nan".
bool IsPlainDecimal(std::string_view text) noexcept {
    std::size_t at = 0;
    if (at < text.size() && text[at] == '-') {
        ++at;
    }
    // Consumes a run of digits starting at at and reports whether the run held at least one digit.
    const auto digits = [&] {
        const std::size_t start = at;
        while (at < text.size() && IsDigit(text[at])) {
            ++at;
        }
        return at > start;
    };
    if (!digits()) {
        return false;
    }
    if (at < text.size() && text[at] == '.') {
        ++at;
        if (!digits()) {
            return false;
        }
    }
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
            ++at;
        }
        if (!digits()) {
            return false;
        }
    }
    return at == text.size();
}

// Bid, ask, last, high and low; every other price tick is of no use to the client.
std::optional<std::int32_t> PriceKind(std::int32_t tickType) noexcept {
    // Kinds 0-4 follow the order of the list above. On nullopt the caller skips the price but
    // still looks for a size.
    switch (tickType) {
    case 1:
        return 0;
    case 2:
        return 1;
    case 4:
        return 2;
    case 6:
        return 3;
    case 7:
        return 4;
    default:
        return std::nullopt;
    }
}

// Bid size, ask size and day volume.
std::optional<std::int32_t> SizeKind(std::int32_t tickType) noexcept {
    switch (tickType) {
    case 0:
        return 0;
    case 3:
        return 1;
    case 8:
        return 2;
    default:
        return std::nullopt;
    }
}

// The size tick the official library reports right after a price tick that carries one.
std::optional<std::int32_t> SizeTickAfterPrice(std::int32_t tickType) noexcept {
    // The result is a tick type, not a kind, and the caller feeds it to SizeKind. So 1 gives 0 and
    // then kind 0, and 2 gives 3 and then kind 1. But 4 gives 5, which SizeKind does not know, so
    // a size carried on that price tick is never reported.
    switch (tickType) {
    case 1:
        return 0;
    case 2:
        return 3;
    case 4:
        return 5;
    default:
        return std::nullopt;
    }
}

constexpr std::int32_t HaltedTick = 49;

// Volume and bar count are not copied here; only ReportActivity passes them on. assign reuses the
// string's capacity across bars.
void CopyBar(const tws::HistoricalDataBar& message, IbkrHistoricalBar& bar) {
    bar.time.assign(message.date());
    bar.open = message.open();
    bar.high = message.high();
    bar.low = message.low();
    bar.close = message.close();
}

// Told right before the bar itself, to a sink that wants to know.
void ReportActivity(IbkrTransportSinkExtensions* extensions, std::int32_t requestId,
                    const tws::HistoricalDataBar& message) {
    // Null when the sink does not implement the extensions, since Dispatch obtains this pointer by
    // dynamic_cast.
    if (extensions == nullptr) {
        return;
    }
    // A volume left out or unreadable is unknown, which is never the zero of a filler bar.
    const auto volume = message.has_volume() ? ParseTwsDecimal(message.volume()) : std::nullopt;
    extensions->OnHistoricalBarActivity(
        requestId, IbkrBarActivity{volume.value_or(std::numeric_limits<double>::quiet_NaN()), message.barcount()});
}

}  // namespace

std::optional<double> ParseTwsDecimal(std::string_view text) noexcept {
    // Rejects, in order: empty text, the exact texts of the 32-bit maximum and the 64-bit
    // extremes, and anything IsPlainDecimal refuses. Only then does from_chars parse the text.
    if (text.empty() || text == "2147483647" || text == "9223372036854775807" || text == "-9223372036854775808" ||
        !IsPlainDecimal(text)) {
        return std::nullopt;
    }
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars reports out of range for magnitudes past double, such as "1e400", and a result of
    // DBL_MAX magnitude is refused too. So every value returned lies strictly inside the finite
    // range.
    if (error != std::errc{} || end != text.data() + text.size() || !std::isfinite(value) ||
        std::fabs(value) >= DBL_MAX) {
        return std::nullopt;
    }
    return value;
}

// Holds one protobuf object per incoming message type, parsed into again each time that type
// arrives so their buffers are reused. contract and bar are the outputs handed to the sink and are
// overwritten by the next message of their kind.
struct TwsMessageDecoder::Implementation {
    tws::TickPrice tickPrice;
    tws::TickSize tickSize;
    tws::TickGeneric tickGeneric;
    tws::ErrorMessage error;
    tws::NextValidId nextValidId;
    tws::ContractData contractData;
    tws::ContractDataEnd contractDataEnd;
    tws::MarketDataType marketDataType;
    tws::HistoricalData historicalData;
    tws::HistoricalDataEnd historicalDataEnd;
    tws::HistoricalDataUpdate historicalDataUpdate;
    IbkrContract contract;
    IbkrHistoricalBar bar;

    // ParseFromArray clears the message first, so no field of the previous message of that type
    // survives into this one.
    static bool Parse(google::protobuf::MessageLite& message, std::string_view payload) {
        return message.ParseFromArray(payload.data(), static_cast<int>(payload.size()));
    }

    // Gives NoValidId when the message leaves the request id out, whatever reqid() would return
    // then.
    static std::int32_t RequestId(bool present, std::int32_t value) { return present ? value : NoValidId; }

    Result Dispatch(std::int32_t messageId, std::string_view payload, IbkrMarketDataTransportSink& sink);
    Result TickPriceMessage(std::string_view payload, IbkrMarketDataTransportSink& sink);
    Result ContractDataMessage(std::string_view payload, IbkrMarketDataTransportSink& sink);
};

// The price call comes first and the size call, if any, second. A missing or unreadable size only
// skips the size call, and the message still counts as delivered.
TwsMessageDecoder::Result TwsMessageDecoder::Implementation::TickPriceMessage(std::string_view payload,
                                                                              IbkrMarketDataTransportSink& sink) {
    if (!Parse(tickPrice, payload)) {
        return Result::Malformed;
    }
    const std::int32_t requestId = RequestId(tickPrice.has_reqid(), tickPrice.reqid());
    const std::int32_t tickType = tickPrice.ticktype();
    if (const auto kind = PriceKind(tickType)) {
        sink.OnTickPrice(requestId, *kind, tickPrice.price());
    }
    const auto sizeTick = SizeTickAfterPrice(tickType);
    if (!sizeTick) {
        return Result::Delivered;
    }
    const auto sizeKind = SizeKind(*sizeTick);
    const auto size = tickPrice.has_size() ? ParseTwsDecimal(tickPrice.size()) : std::nullopt;
    if (sizeKind && size) {
        sink.OnTickSize(requestId, *sizeKind, *size);
    }
    return Result::Delivered;
}

TwsMessageDecoder::Result TwsMessageDecoder::Implementation::ContractDataMessage(std::string_view payload,
                                                                                 IbkrMarketDataTransportSink& sink) {
    if (!Parse(contractData, payload)) {
        return Result::Malformed;
    }
    // Like the official decoder: without both parts the details are empty.
    if (contractData.has_contract() && contractData.has_contractdetails()) {
        const auto& message = contractData.contract();
        contract.conId = message.conid();
        contract.symbol.assign(message.symbol());
        contract.secType.assign(message.sectype());
        contract.exchange.assign(message.exchange());
        contract.currency.assign(message.currency());
    } else {
        // Clearing matters because contract is reused. Without it, a reply missing either part
        // would carry the previous contract's fields.
        contract.conId = 0;
        contract.symbol.clear();
        contract.secType.clear();
        contract.exchange.clear();
        contract.currency.clear();
    }
    sink.OnContractDetails(RequestId(contractData.has_reqid(), contractData.reqid()), contract);
    return Result::Delivered;
}

// Returns Malformed only when the payload fails to parse. A parsed message whose tick type or
// contents the client does not use is still Delivered, with no sink call.
TwsMessageDecoder::Result TwsMessageDecoder::Implementation::Dispatch(std::int32_t messageId, std::string_view payload,
                                                                      IbkrMarketDataTransportSink& sink) {
    switch (messageId) {
    case TwsInTickPrice:
        return TickPriceMessage(payload, sink);
    case TwsInTickSize: {
        if (!Parse(tickSize, payload)) {
            return Result::Malformed;
        }
        const auto kind = SizeKind(tickSize.ticktype());
        const auto size = tickSize.has_size() ? ParseTwsDecimal(tickSize.size()) : std::nullopt;
        if (kind && size) {
            sink.OnTickSize(RequestId(tickSize.has_reqid(), tickSize.reqid()), *kind, *size);
        }
        return Result::Delivered;
    }
    case TwsInTickGeneric: {
        if (!Parse(tickGeneric, payload)) {
            return Result::Malformed;
        }
        // Generic ticks of any other type are parsed and dropped.
        if (tickGeneric.ticktype() == HaltedTick) {
            sink.OnTickHalted(RequestId(tickGeneric.has_reqid(), tickGeneric.reqid()), tickGeneric.value());
        }
        return Result::Delivered;
    }
    case TwsInError: {
        if (!Parse(error, payload)) {
            return Result::Malformed;
        }
        // An error without an id is reported with id 0, as the official decoder does.
        sink.OnError(error.id(), error.errorcode(), error.errormsg());
        return Result::Delivered;
    }
    case TwsInNextValidId: {
        if (!Parse(nextValidId, payload)) {
            return Result::Malformed;
        }
        sink.OnNextValidId(nextValidId.orderid());
        return Result::Delivered;
    }
    case TwsInContractData:
        return ContractDataMessage(payload, sink);
    case TwsInContractDataEnd: {
        if (!Parse(contractDataEnd, payload)) {
            return Result::Malformed;
        }
        sink.OnContractDetailsEnd(RequestId(contractDataEnd.has_reqid(), contractDataEnd.reqid()));
        return Result::Delivered;
    }
    case TwsInMarketDataType: {
        if (!Parse(marketDataType, payload)) {
            return Result::Malformed;
        }
        sink.OnMarketDataType(RequestId(marketDataType.has_reqid(), marketDataType.reqid()),
                              marketDataType.marketdatatype());
        return Result::Delivered;
    }
    case TwsInHistoricalData: {
        if (!Parse(historicalData, payload)) {
            return Result::Malformed;
        }
        const std::int32_t requestId = RequestId(historicalData.has_reqid(), historicalData.reqid());
        // The cast is done once per message, and ReportActivity handles the null a sink without
        // extensions gives. An empty bar list makes no sink call.
        auto* extensions = dynamic_cast<IbkrTransportSinkExtensions*>(&sink);
        for (const auto& message : historicalData.historicaldatabars()) {
            CopyBar(message, bar);
            ReportActivity(extensions, requestId, message);
            sink.OnHistoricalData(requestId, bar);
        }
        return Result::Delivered;
    }
    case TwsInHistoricalDataEnd: {
        if (!Parse(historicalDataEnd, payload)) {
            return Result::Malformed;
        }
        sink.OnHistoricalDataEnd(RequestId(historicalDataEnd.has_reqid(), historicalDataEnd.reqid()));
        return Result::Delivered;
    }
    case TwsInHistoricalDataUpdate: {
        if (!Parse(historicalDataUpdate, payload)) {
            return Result::Malformed;
        }
        // An update without a bar is delivered without any sink call.
        if (historicalDataUpdate.has_historicaldatabar()) {
            const auto& message = historicalDataUpdate.historicaldatabar();
            const std::int32_t requestId = RequestId(historicalDataUpdate.has_reqid(), historicalDataUpdate.reqid());
            CopyBar(message, bar);
            ReportActivity(dynamic_cast<IbkrTransportSinkExtensions*>(&sink), requestId, message);
            sink.OnHistoricalDataUpdate(requestId, bar);
        }
        return Result::Delivered;
    }
    default:
        // Ids without a case, including TwsInManagedAccounts and TwsInCurrentTime, land here, and
        // their payload is not parsed.
        return Result::Ignored;
    }
}

TwsMessageDecoder::TwsMessageDecoder() : implementation_(std::make_unique<Implementation>()) {}
TwsMessageDecoder::~TwsMessageDecoder() = default;

TwsMessageDecoder::Result TwsMessageDecoder::Dispatch(std::string_view body, IbkrMarketDataTransportSink& sink) {
    // A body of exactly four bytes passes on an empty payload, which protobuf parses as a message
    // with no field set.
    if (body.size() < 4) {
        return Result::Malformed;
    }
    const auto messageId = static_cast<std::int32_t>(ReadBigEndian32(body.data()));
    // Ids at or below TwsProtobufIdOffset are text-era messages this decoder does not read.
    if (messageId <= TwsProtobufIdOffset) {
        return Result::Ignored;
    }
    return implementation_->Dispatch(messageId, body.substr(4), sink);
}

}  // namespace vantora::broker
