// The program as end-to-end tests run it: error boxes go to standard error instead of blocking on a
// dialog, presented frames are counted, and the watchlist's quotes are printed when the loop ends.
// Options, before any of the program's own arguments:
//   --fixture-quotes AAPL,MSFT         the watchlist starts with these symbols and a fixture provider
//                                      is live with fixed quotes for them (pictures of the views)
//   --disclosures-accepted             the settings start with the disclosures accepted
//   --fixture-stream RATE              with --fixture-quotes: the fixture provider changes a value
//                                      RATE times a second (0: live but silent), for measurements
//   --alpaca-service REST STREAM CA    the Alpaca client talks to these origins, trusting the CA file
//   --memory-credentials KEY SECRET    Alpaca credentials kept in memory instead of the keyring
//   --frame-counter FILE               the count of presented frames is kept in the first eight
//                                      bytes of this existing file, for tests to pace their input
// Without --alpaca-service the Alpaca client is pointed at a closed loopback port, so a test run
// never reaches the real service.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "FixtureProviders.h"
#include "app/ValueFormatting.h"
#include "app/shell/Application.h"
#include "app/shell/ShellProvidersFactory.h"
#include "broker/alpaca/AlpacaCredentialStore.h"
#include "broker/alpaca/AlpacaCredentials.h"
#include "platform/linux/LinuxSecretStore.h"
#include "platform/linux/LinuxTransport.h"
#include "support/FrameCounter.h"
#include "support/MemoryCredentialStore.h"

namespace {

class StandardErrorBox final : public MessageBox {
public:
    void ShowError(std::string_view caption, std::string_view text) override {
        std::fprintf(stderr, "error box: %.*s: %.*s\n", static_cast<int>(caption.size()), caption.data(),
                     static_cast<int>(text.size()), text.data());
    }
};

std::vector<std::string> SplitList(const std::string& list) {
    std::vector<std::string> items;
    for (std::size_t start = 0; start <= list.size();) {
        const std::size_t comma = std::min(list.find(',', start), list.size());
        items.push_back(list.substr(start, comma - start));
        start = comma + 1;
    }
    return items;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void PrintWatchlist(const ApplicationSettings& settings) {
    using vantora::broker::QuoteField;
    std::fprintf(stderr, "connection state: %d\n", settings.connectionState);
    for (const auto& entry : settings.watchlist) {
        std::fprintf(stderr, "quote %s", entry.symbol.c_str());
        for (const QuoteField field : {QuoteField::Last, QuoteField::Bid, QuoteField::Ask, QuoteField::PreviousClose}) {
            const auto& value = entry.quote[field];
            if (value.present) {
                std::fprintf(stderr, " %d=%.4f", static_cast<int>(field), value.AsDouble());
            }
        }
        std::fprintf(stderr, "\n");
    }
}

}  // namespace

int main(int argc, char** argv) {
    const auto started = std::chrono::steady_clock::now();
    long long frames = 0;

    ApplicationDependencies dependencies = DefaultApplicationDependencies();
    dependencies.messageBox = std::make_unique<StandardErrorBox>();

    std::vector<char*> arguments{argv[0]};
    std::optional<vantora::broker::AlpacaClientDependencies> alpaca;
    std::optional<std::pair<std::string, std::string>> memoryCredentials;
    std::uint64_t* frameCounter = nullptr;
    std::optional<std::vector<std::string>> fixtureSymbols;
    FixtureStream fixtureStream;
    bool disclosuresAccepted = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        if (option == "--fixture-quotes" && i + 1 < argc) {
            fixtureSymbols = SplitList(argv[++i]);
        } else if (option == "--disclosures-accepted") {
            disclosuresAccepted = true;
        } else if (option == "--fixture-stream" && i + 1 < argc) {
            fixtureStream.eventsPerSecond = std::max(0, std::atoi(argv[++i]));
        } else if (option == "--alpaca-service" && i + 3 < argc) {
            auto transport = vantora::platform::linux::DefaultTransportDependencies();
            vantora::broker::AlpacaClientDependencies service;
            service.restOrigin = argv[++i];
            service.streamOrigin = argv[++i];
            transport.additionalCertificateAuthorities = ReadFile(argv[++i]);
            service.transport = vantora::platform::linux::CreateLinuxTransportFactory(transport);
            alpaca = std::move(service);
        } else if (option == "--frame-counter" && i + 1 < argc) {
            frameCounter = vantora::testing::MapFrameCounter(argv[++i]);
        } else if (option == "--memory-credentials" && i + 2 < argc) {
            memoryCredentials = std::make_pair(std::string(argv[i + 1]), std::string(argv[i + 2]));
            i += 2;
        } else {
            arguments.push_back(argv[i]);
        }
    }
    if (fixtureSymbols || disclosuresAccepted) {
        dependencies.prepareSettings = [symbols = fixtureSymbols.value_or(std::vector<std::string>{}),
                                        disclosuresAccepted](ApplicationSettings& settings) {
            if (disclosuresAccepted) {
                settings.consentFlag1 = settings.consentFlag2 = true;
                settings.acceptedDisclosureVersion = CurrentDisclosureVersion;
            }
            AddFixtureWatchlist(settings, symbols);
        };
    }
    if (fixtureSymbols) {
        dependencies.createProviders = [fixtureStream](std::shared_ptr<vantora::diagnostics::Sink>,
                                                       std::function<void()> published) {
            FixtureStream stream = fixtureStream;
            stream.published = std::move(published);
            return MakeFixtureProviders(std::move(stream));
        };
    }
    if (!alpaca && !dependencies.prepareSettings) {
        // A test build never reaches the real service: without a test service the client is pointed
        // at a closed loopback port.
        vantora::broker::AlpacaClientDependencies closed;
        closed.restOrigin = "https://127.0.0.1:9";
        closed.streamOrigin = "wss://127.0.0.1:9";
        closed.transport = vantora::platform::linux::CreateLinuxTransportFactory(
            vantora::platform::linux::DefaultTransportDependencies());
        alpaca = std::move(closed);
    }
    if (alpaca) {
        dependencies.createProviders = [alpaca, memoryCredentials](std::shared_ptr<vantora::diagnostics::Sink> sink,
                                                                   std::function<void()> published) {
            std::unique_ptr<vantora::broker::CredentialStore> store;
            if (memoryCredentials) {
                auto memory = std::make_unique<vantora::test::MemoryCredentialStore>();
                std::string error;
                vantora::broker::SaveAlpacaCredentials(
                    *memory,
                    vantora::broker::AlpacaCredentials(memoryCredentials->first, memoryCredentials->second,
                                                       vantora::broker::AlpacaFeedIex),
                    error);
                store = std::move(memory);
            } else {
                store = std::make_unique<vantora::platform::linux::LinuxSecretStore>();
            }
            auto service = *alpaca;
            service.published = std::move(published);
            return MakeShellProviders(std::move(sink), std::move(store), std::move(service));
        };
    }
    dependencies.framePresented = [&] {
        if (frames++ == 0) {
            const double milliseconds =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
            std::fprintf(stderr, "first frame after %.1f ms\n", milliseconds);
        }
        vantora::testing::StoreFrameCount(frameCounter, static_cast<std::uint64_t>(frames));
    };
    dependencies.loopEnded = PrintWatchlist;
    const int exitCode =
        RunApplication(std::span<char* const>(arguments.data(), arguments.size()), std::move(dependencies));
    std::fprintf(stderr, "frames presented: %lld\n", frames);
    return exitCode;
}
