/*
 * Supplies test doubles for the shell's providers: the Alpaca door hands out a FixtureClient, and
 * the IBKR door builds nothing. FixtureClient turns each SetSymbols call into a fresh live
 * snapshot of made-up quotes and raises its version. TryGetSnapshot hands the snapshot only to a
 * caller whose known version differs.
 */
#include "FixtureProviders.h"

#include <cstdio>

#include "ui/CommandBarWatchlist.h"

using vantora::broker::MarketDataSnapshot;
using vantora::broker::Quote;
using vantora::broker::QuoteField;

namespace {

Quote FixtureQuote(const std::string& symbol, std::size_t index) {
    Quote quote(symbol);
    quote.status = vantora::broker::TradingStatusTrading;
    // Prices step by 37.5 per list position: index 0 has last 100, bid 99.98, ask 100.03 and
    // previous close 98.75; index 1 has last 137.5 and previous close 140.
    const double base = 100.0 + 37.5 * static_cast<double>(index);
    // Every other symbol is down on the day, so both net-change colours show.
    const double previousClose = index % 2 == 0 ? base - 1.25 : base + 2.5;
    quote[QuoteField::Last].SetDouble(base);
    quote[QuoteField::Bid].SetDouble(base - 0.02);
    quote[QuoteField::Ask].SetDouble(base + 0.03);
    quote[QuoteField::BidSize].SetInteger(200 + index);
    quote[QuoteField::AskSize].SetInteger(300 + index);
    quote[QuoteField::Volume].SetInteger(1234567 * (index + 1));
    quote[QuoteField::High].SetDouble(base + 3.1);
    quote[QuoteField::Low].SetDouble(base - 2.7);
    quote[QuoteField::PreviousClose].SetDouble(previousClose);
    quote[QuoteField::PremarketHigh].SetDouble(base + 1.4);
    quote[QuoteField::PremarketLow].SetDouble(base - 1.9);
    quote[QuoteField::OpeningRangeHigh].SetDouble(base + 0.8);
    quote[QuoteField::OpeningRangeLow].SetDouble(base - 0.6);
    quote[QuoteField::FiftyTwoWeekHigh].SetDouble(base * 1.4);
    quote[QuoteField::FiftyTwoWeekLow].SetDouble(base * 0.7);
    quote[QuoteField::DailyOpen].SetDouble(base - 0.5);
    return quote;
}

class FixtureClient final : public vantora::broker::MarketDataClient {
public:
    void SetSymbols(std::vector<std::string> symbols) override {
        // Tests read the subscriptions the shell asked for.
        std::string list;
        for (const auto& symbol : symbols) {
            list += (list.empty() ? "" : ",") + symbol;
        }
        std::fprintf(stderr, "fixture subscription: %s\n", list.c_str());
        // The quotes are rebuilt from scratch, so a symbol's fixture values depend on its position
        // in the latest list, not on earlier calls.
        snapshot_.quotes.clear();
        for (std::size_t i = 0; i < symbols.size(); ++i) {
            snapshot_.quotes.push_back(FixtureQuote(symbols[i], i));
        }
        snapshot_.state = vantora::broker::ConnectionStateLive;
        // Bumping the version makes the next TryGetSnapshot with the old version return the new
        // quotes.
        ++snapshot_.version;
    }
    void Stop() override {}
    bool TryGetSnapshot(std::uint64_t knownVersion, MarketDataSnapshot& snapshot) override {
        if (knownVersion == snapshot_.version) {
            return false;
        }
        snapshot = snapshot_;
        return true;
    }

private:
    // Starts disconnected with no quotes at version 1, so a first call with known version 0 still
    // gets a snapshot.
    MarketDataSnapshot snapshot_{vantora::broker::ConnectionStateDisconnected, {}, {}, 1};
};

class FixtureAlpacaDoor final : public AlpacaShellDoor {
public:
    int LoadCredentials(bool& sip) override {
        sip = false;
        return 0;
    }
    // Returns false whatever it is given, so no credentials are stored.
    bool SaveCredentials(const vantora::broker::AlpacaCredentials&, bool&) override { return false; }
    std::unique_ptr<vantora::broker::MarketDataClient> CreateProvider() override {
        return std::make_unique<FixtureClient>();
    }
    void LogError(std::string_view, std::string_view, std::string_view) override {}
};

class NoIbkrDoor final : public IbkrShellDoor {
public:
    std::unique_ptr<vantora::broker::MarketDataClient> CreateProvider(
        const vantora::broker::IbkrConnectionSettings&) override {
        // Returns no client, so the IBKR door yields no provider.
        return nullptr;
    }
};

}  // namespace

std::unique_ptr<ShellProviders> MakeFixtureProviders() {
    auto providers = std::make_unique<ShellProviders>();
    providers->alpaca = std::make_shared<FixtureAlpacaDoor>();
    providers->ibkr = std::make_shared<NoIbkrDoor>();
    return providers;
}

// For each symbol, sets the ticker input and then adds it, the same two steps in that order.
void AddFixtureWatchlist(ApplicationSettings& settings, const std::vector<std::string>& symbols) {
    for (const auto& symbol : symbols) {
        SetTickerInput(settings, symbol);
        AddTicker(settings);
    }
}
