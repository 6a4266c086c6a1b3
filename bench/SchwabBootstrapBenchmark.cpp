// The Schwab REST bootstrap for 30 symbols against the fake service, where every new TLS connection
// costs 50 ms more, as a distant server would: once over the client's own HTTP transport (one client for
// the whole bootstrap, so connections can be kept alive) and once with a new HTTP client for every
// request. Reports the time from SetSymbols to live, the connections opened and the ratio.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchmarkSymbols.h"
#include "broker/schwab/SchwabMarketDataClient.h"
#include "platform/linux/transport/LinuxTransport.h"
#include "support/FakeSchwabService.h"

namespace {

using namespace vantora::broker;
using vantora::test::FakeSchwabService;
using Clock = std::chrono::steady_clock;

// The same symbol list as the streamer benchmark; main's header line states a count of 30.
constexpr const auto& Symbols = BenchmarkSymbols;
// The extra wait for each new connection, which the request override applies and main prints in
// its header line.
constexpr std::chrono::milliseconds ConnectionDelay{50};

// A new HTTP client, and so a new connection, for every request.
class FreshConnectionTransport final : public SchwabHttpTransport {
public:
    explicit FreshConnectionTransport(std::shared_ptr<transport::TransportFactory> factory)
        : factory_(std::move(factory)) {}
    // Builds a new official transport from the shared factory for each call and sends through it.
    // The transport is a temporary that ends with this statement, so no connection outlives one
    // request.
    SchwabHttpSendResult Send(const SchwabHttpRequest& request, SchwabHttpCancellation& cancellation,
                              SchwabHttpResponse& response, std::string& error) override {
        return MakeOfficialSchwabHttpTransport(factory_)->Send(request, cancellation, response, error);
    }

private:
    std::shared_ptr<transport::TransportFactory> factory_;
};

// One bootstrap run: seconds from SetSymbols to the end of polling, connections the fake server
// accepted in that span, and whether the client reached Live.
struct Result {
    double seconds = 0;
    std::size_t connections = 0;
    bool live = false;
};

// Runs one bootstrap against a fresh fake service. `reuse` picks the client's own transport or
// FreshConnectionTransport, and nothing else differs between the two runs.
Result Bootstrap(bool reuse) {
    FakeSchwabService service("bench-app-key", "bench-app-secret");
    // Wall-clock milliseconds since the epoch; every candle is dated relative to this. Day 250
    // becomes nowMs - 250 * 86400000, so the 250 daily candles run from oldest to newest.
    const auto nowMs = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
    std::vector<std::string> symbols;
    for (const char* symbol : Symbols) {
        vantora::test::FakeSchwabSymbol data;
        data.quote =
            R"("lastPrice":101.5,"bidPrice":101.4,"askPrice":101.6,"bidSize":2,"askSize":3,"closePrice":100.5)";
        for (int day = 250; day >= 1; --day) {
            data.dailyCandles.push_back(
                FakeSchwabService::Candle(nowMs - static_cast<std::uint64_t>(day) * 86400000, 100, 102, 99, 101));
        }
        // One minute candle, stamped a minute before nowMs.
        data.minuteCandles = {FakeSchwabService::Candle(nowMs - 60000, 101, 102, 100, 101.5)};
        service.SetSymbol(symbol, data);
        symbols.emplace_back(symbol);
    }
    // The first request on each new connection waits as a TLS handshake to a distant server would.
    std::atomic<std::size_t> seen{0};
    // Each request compares the server's accepted-connection count with the last count it saw.
    // With 3 accepted and 2 seen, the exchange returns 2, stores 3 and the request sleeps; later
    // requests on that connection find 3 == 3 and pass at once. Returning nullopt lets the service
    // answer as usual.
    service.SetHttpOverride([&](const vantora::test::ReceivedHttpRequest&) -> std::optional<vantora::test::HttpReply> {
        const std::size_t accepted = service.Server().AcceptedConnections();
        if (seen.exchange(accepted) != accepted) {
            std::this_thread::sleep_for(ConnectionDelay);
        }
        return std::nullopt;
    });

    auto transportDependencies = vantora::platform::linux::DefaultTransportDependencies();
    // Adds the fake service's certificate authority so that TLS connections to it verify.
    transportDependencies.additionalCertificateAuthorities = service.CertificateAuthority();
    const auto factory = vantora::platform::linux::CreateLinuxTransportFactory(transportDependencies);
    SchwabMarketDataClientDependencies dependencies;
    // The one switch between the two runs.
    dependencies.transport =
        reuse ? MakeOfficialSchwabHttpTransport(factory) : std::make_shared<FreshConnectionTransport>(factory);
    dependencies.clock = MakeSystemSchwabMarketDataClock();
    dependencies.sockets = factory;
    dependencies.apiOrigin = service.ApiOrigin();

    // The app key and secret match the ones the fake service was built with. The access token
    // comes from the service and expires 1800 s ahead; the refresh token expires a day ahead.
    auto session = std::make_unique<SchwabClientSession>();
    session->credentials.appKey.assign("bench-app-key");
    session->credentials.appSecret.assign("bench-app-secret");
    session->credentials.callbackUrl.assign("https://127.0.0.1/oauth/schwab/callback");
    session->credentials.refreshToken.assign("bench-refresh-token");
    const auto nowSeconds = static_cast<std::int64_t>(nowMs / 1000);
    session->credentials.refreshExpiry = nowSeconds + 86400;
    session->tokens.accessToken.assign(service.IssueAccessToken());
    session->tokens.accessExpiry = nowSeconds + 1800;
    SchwabMarketDataClient client(std::move(session), nullptr, nullptr, dependencies);

    Result result;
    // Taking the difference counts only connections opened from here on.
    const auto before = service.Server().AcceptedConnections();
    const auto started = Clock::now();
    client.SetSymbols(symbols);
    MarketDataSnapshot snapshot;
    const auto deadline = started + std::chrono::seconds(60);
    // Polls until the state is Live or Error, or until 60 s pass. TryGetSnapshot is given the last
    // seen version; when it returns false the loop sleeps 200 µs instead of spinning.
    while (snapshot.state != ConnectionStateLive && snapshot.state != ConnectionStateError && Clock::now() < deadline) {
        if (!client.TryGetSnapshot(snapshot.version, snapshot)) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    result.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    result.live = snapshot.state == ConnectionStateLive;
    result.connections = service.Server().AcceptedConnections() - before;
    // Stops the client while the service, declared first, is still in scope.
    client.Stop();
    if (!result.live) {
        std::fprintf(stderr, "not live: %s\n", snapshot.message.c_str());
    }
    return result;
}

}  // namespace

// Runs the reuse bootstrap first, then the fresh one. The ratio divides fresh time by reused time:
// 2.0 s against 0.5 s prints 4.00.
int main() {
    std::printf("Bootstrap of 30 symbols (91 REST requests and the streamer), %lld ms per new connection\n",
                static_cast<long long>(ConnectionDelay.count()));
    const Result reused = Bootstrap(true);
    const Result fresh = Bootstrap(false);
    if (!reused.live || !fresh.live) {
        std::fprintf(stderr, "A bootstrap did not go live; no figures are reported.\n");
        return 1;
    }
    std::printf("The client's transport:      %.3f s to live, %zu connections\n", reused.seconds, reused.connections);
    std::printf("A new connection each time:  %.3f s to live, %zu connections\n", fresh.seconds, fresh.connections);
    std::printf("Speed ratio (reuse / no reuse): %.2f\n", fresh.seconds / reused.seconds);
    return 0;
}
