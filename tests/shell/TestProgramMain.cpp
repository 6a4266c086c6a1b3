// The program as end-to-end tests run it: error boxes go to standard error instead of blocking on a
// dialog (unless --error-box-waits), presented frames are counted, and the watchlist's quotes are printed when the loop
// ends. Options, before any of the program's own arguments:
//   --fixture-quotes AAPL,MSFT         the watchlist starts with these symbols and a fixture provider
//                                      is live with fixed quotes for them (pictures of the views);
//                                      "" gives the fixture provider with an empty watchlist
//   --disclosures-accepted             the settings start with the disclosures accepted
//   --fixture-stream RATE              with --fixture-quotes: the fixture provider changes a value
//                                      RATE times a second (0: live but silent), for measurements
//   --fixture-publish-when-built       the fixture provider publishes while it is built
//   --alpaca-service REST STREAM CA    the Alpaca client talks to these origins, trusting the CA file
//   --memory-credentials KEY SECRET    Alpaca credentials kept in memory instead of the keyring
//   --instance-folder DIR              the instance lock lives in this folder instead of the
//                                      user's one, so test runs side by side do not meet
//   --browser PROGRAM                  the Schwab sign-in page is opened with this program instead of
//                                      xdg-open ("true" unless given, so no browser ever starts)
//   --schwab-service ORIGIN CA         the Schwab client talks to this API origin, trusting the CA file
//   --store-schwab-configuration KEY SECRET REFRESH
//                                      saves a Schwab configuration with this refresh token (good
//                                      for seven days) into the keyring before the program starts
//   --lock-keyring                     locks the keyring's default collection before the program starts,
//                                      so its read asks for the password (after any option that saves)
//   --watchlist AAPL,MSFT              the watchlist starts with these symbols
//   --stop-at-start-up STEP            the program stops itself (SIGSTOP) when its start reaches
//                                      STEP ("video", "window", "renderer", "views", "keyboard" or
//                                      "shown"), so a test can end the display there before it continues
//   --hang-at-start-up STEP            as --stop-at-start-up, then once continued the start meets the
//                                      display's loss on an X connection of its own under the loss watch
//                                      and never goes on, as a library call that never returns after a loss
//   --crash-at-start-up STEP           as --stop-at-start-up, then once continued the start crashes
//                                      (SIGSEGV) before Xlib learns of the loss, as a driver reading a
//                                      reply that never came
//   --hang-at-quit                     once the quit has begun (after the watchlist is printed) the
//                                      program prints "hanging in the quit" and never goes on
//   --slow-quit-step SECONDS           once the quit has begun (after the watchlist is printed) the
//                                      program waits SECONDS before it goes on, as a step on a busy machine
//   --error-box-waits FILE             each error box, once printed, waits until FILE exists, as a user
//                                      who has not answered yet; "error box answered" follows
//   --audio-fails-at FILE              SDL's output refuses every utterance once FILE exists, so the
//                                      speech engine stops
//   --frame-counter FILE               the count of presented frames is kept in the first eight
//                                      bytes of this existing file, for tests to pace their input
//   --kokoro-folder DIR                the Kokoro voices load from DIR instead of beside the program
//   --kokoro-probe PROGRAM             the Kokoro voice folder is checked by PROGRAM
//   --idle-heartbeat SECONDS           an idle window draws a frame this often instead of every five
//                                      seconds, so only a wake ends its wait sooner
//   --slow-frames MS                   each presented frame is followed by MS milliseconds of nothing, as
//                                      on a busy core: input sent meanwhile waits for the next pass
//   --quit-holds-at-loop-end FILE      once the loop has ended and its quotes are printed, the quit waits
//                                      until FILE exists, as one waiting on the user's answer to a box;
//                                      "quit held" is printed as it begins to wait
//   --print-shown-texts                every text the views draw is printed once, as "shown: TEXT";
//                                      as a user sees them change, each text ("text shown: TEXT",
//                                      "text gone: TEXT"), each control a click can reach
//                                      ("control shown: LABEL", "control gone: LABEL"), a control
//                                      letting go after a click ("control released: LABEL") and the
//                                      length of the focused field's text ("field LABEL: N
//                                      characters": keys and secrets stay out of the output),
//                                      and each grid cell as it lights up with a change
//                                      ("highlighted: SYMBOL FIELD", "highlight ended: SYMBOL FIELD")
//   --keyring-holds-writes MS          every save and delete of the program's credential store is held
//                                      MS milliseconds and then fails, as a keyring that does not answer
//                                      (reads pass); "keyring call held: save" and "keyring call ended:
//                                      save" (or delete) are printed around each
//   --keyring-refuses-writes-at FILE   every save and delete of the program's credential store waits
//                                      until FILE exists and then fails, as a keyring killed under the
//                                      call; printed as with --keyring-holds-writes
//   --keyring-prompt-timeout MS        the program's credential store gives the keyring's password prompt MS
//                                      milliseconds instead of two minutes before the call gives up on it
//   --keyring-holds-reads FILE         every read of the program's credential store waits until FILE
//                                      exists, as a keyring asking for its password does; "keyring call
//                                      held: read" and "keyring call ended: read" are printed around each
//   --scripted-keyring WHAT[:DISMISS]  the session bus's Secret Service is a scripted one in this process
//                                      (run the program on a private bus without a keyring). WHAT: prompt,
//                                      every save opens a prompt nobody answers; locked, every read finds an
//                                      item in a locked collection whose unlock prompt nobody answers.
//                                      DISMISS, how it takes a withdrawn prompt: confirms (the default),
//                                      acknowledges (answers the call, never completes the prompt) or
//                                      ignores (never answers the call). "scripted keyring: save",
//                                      "... prompt" and "... dismissed" are printed as they come
// Every utterance that reaches SDL's audio output is printed as "audio finishing: RATE Hz, N samples"
// when its playback wait begins and "audio played: RATE Hz, N samples; ended: HOW" when it ends
// (played, stopped, timed out or failed).
// Without --alpaca-service the Alpaca client is pointed at a closed loopback port, so a test run
// never reaches the real service.

#include <imgui_internal.h>

#include <unistd.h>

#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <vector>

#include "FixtureProviders.h"
#include "app/ValueFormatting.h"
#include "broker/alpaca/AlpacaCredentialStore.h"
#include "broker/alpaca/AlpacaCredentials.h"
#include "broker/schwab/SchwabCredentialStore.h"
#include "platform/linux/keyring/LinuxSecretStore.h"
#include "platform/linux/speech/SdlAudioOutput.h"
#include "platform/linux/system/LinuxBrowserLauncher.h"
#include "platform/linux/transport/LinuxTransport.h"
#include "platform/linux/window/LinuxDisplayLoss.h"
#include "shell/Application.h"
#include "shell/LinuxSchwabDependencies.h"
#include "shell/LinuxSchwabSignIn.h"
#include "shell/ShellProvidersFactory.h"
#include "support/FakeSecretService.h"
#include "support/FrameCounter.h"
#include "support/MemoryCredentialStore.h"
#include "ui/SchwabCallbackUrl.h"
#include "ui/ViewWidgetsProbe.h"
// Xlib's macros would clash with the names above: it comes last.
#include <X11/Xlib.h>

namespace {

// See --hang-at-start-up.
void HangAfterDisplayLoss() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "no display to hang on\n");
        return;
    }
    vantora::platform::linux::WatchForDisplayLoss(display);
    raise(SIGSTOP);
    XSync(display, False);
    std::fprintf(stderr, "hanging after the display loss\n");
    for (;;) {
        pause();
    }
}

// See --crash-at-start-up.
void CrashAfterDisplayLoss() {
    raise(SIGSTOP);
    std::fprintf(stderr, "crashing after the display loss\n");
    *static_cast<volatile int*>(nullptr) = 1;
}

// See --hang-at-quit.
[[noreturn]] void HangInTheQuit() {
    std::fprintf(stderr, "hanging in the quit\n");
    for (;;) {
        pause();
    }
}

class StandardErrorBox final : public MessageBox {
public:
    explicit StandardErrorBox(std::string answeredBy) : answeredBy_(std::move(answeredBy)) {}

    void ShowError(std::string_view caption, std::string_view text) override {
        std::fprintf(stderr, "error box: %.*s: %.*s\n", static_cast<int>(caption.size()), caption.data(),
                     static_cast<int>(text.size()), text.data());
        if (answeredBy_.empty()) {
            return;
        }
        while (!std::filesystem::exists(answeredBy_)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::fprintf(stderr, "error box answered\n");
    }

private:
    const std::string answeredBy_;
};

// SDL's output, printing what each utterance handed it, so a test knows which voice spoke (espeak-ng
// speaks at 22050 Hz, Kokoro at 24000 Hz).
class CountingAudioOutput final : public vantora::platform::linux::AudioOutput {
public:
    explicit CountingAudioOutput(std::string failsAt) : failsAt_(std::move(failsAt)) {}

    bool Prepare() override {
        if (!failsAt_.empty() && std::filesystem::exists(failsAt_)) {
            std::fprintf(stderr, "audio output refused\n");
            return false;
        }
        return output_.Prepare();
    }
    bool Begin(int sampleRate) override {
        {
            std::lock_guard lock(mutex_);
            sampleRate_ = sampleRate;
            samples_ = 0;
        }
        return output_.Begin(sampleRate);
    }
    bool Write(std::span<const float> samples) override {
        {
            std::lock_guard lock(mutex_);
            samples_ += samples.size();
        }
        return output_.Write(samples);
    }
    vantora::platform::linux::PlaybackResult Finish(std::chrono::milliseconds grace) override {
        {
            std::lock_guard lock(mutex_);
            std::fprintf(stderr, "audio finishing: %d Hz, %zu samples\n", sampleRate_, samples_);
        }
        const auto result = output_.Finish(grace);
        std::lock_guard lock(mutex_);
        std::fprintf(stderr, "audio played: %d Hz, %zu samples; ended: %s\n", sampleRate_, samples_,
                     ResultText(result));
        return result;
    }
    void Stop() override { output_.Stop(); }

private:
    static const char* ResultText(vantora::platform::linux::PlaybackResult result) {
        using vantora::platform::linux::PlaybackResult;
        switch (result) {
        case PlaybackResult::Played:
            return "played";
        case PlaybackResult::Stopped:
            return "stopped";
        case PlaybackResult::TimedOut:
            return "timed out";
        case PlaybackResult::Failed:
            break;
        }
        return "failed";
    }

    const std::string failsAt_;
    vantora::platform::linux::SdlAudioOutput output_;
    std::mutex mutex_;
    int sampleRate_ = 0;
    std::size_t samples_ = 0;
};

// Prints what the window shows as it changes, so that a test waits for what a user would look for
// before the next input. A control counts as shown once a click can reach it: drawn enabled, in a
// window not hidden, at the place the frame before drew it (a window that just opened may still be
// placing itself).
class ShownTextPrinter final : public ViewProbe {
public:
    void OnItem(std::string_view label, ImGuiID id, ImVec2 min, ImVec2 max, bool disabled) override {
        const ImGuiContext& context = *ImGui::GetCurrentContext();
        if (ImGui::IsItemDeactivated()) {
            Print("control released: ", label);
        }
        if (context.ActiveId == id && context.InputTextState.ID == id) {
            if (ImGui::IsItemClicked()) {
                lastField_.reset();  // a click into the focused field shows it again
            }
            PrintField(label, context.InputTextState);
            fieldFocused_ = true;
        }
        if (!disabled && context.CurrentWindow != nullptr && !context.CurrentWindow->Hidden) {
            drawn_.emplace(std::string(label), min.x, min.y, max.x, max.y);
        }
    }
    void OnHighlight(std::string_view symbol, int field) override {
        highlighted_.insert(std::string(symbol) + " " + std::to_string(field));
    }
    void OnText(std::string_view text, ImVec2, ImVec2, ImU32) override {
        if (shown_.emplace(text).second) {
            Print("shown: ", text);
        }
        texts_.emplace(text);
    }

    // After each presented frame: the controls that came and went with it.
    void FramePresented() {
        std::set<std::string> reachable;
        for (const auto& placed : drawn_) {
            if (drawnBefore_.contains(placed)) {
                reachable.insert(std::get<0>(placed));
            }
        }
        PrintChanges(reachable_, reachable, "control shown: ", "control gone: ");
        PrintChanges(highlightedBefore_, highlighted_, "highlighted: ", "highlight ended: ");
        PrintChanges(textsBefore_, texts_, "text shown: ", "text gone: ");
        textsBefore_ = std::exchange(texts_, {});
        highlightedBefore_ = std::exchange(highlighted_, {});
        reachable_ = std::move(reachable);
        drawnBefore_ = std::exchange(drawn_, {});
        if (!std::exchange(fieldFocused_, false)) {
            lastField_.reset();
        }
    }

private:
    using Placed = std::tuple<std::string, float, float, float, float>;

    static void Print(std::string_view what, std::string_view text) {
        std::fprintf(stderr, "%.*s%.*s\n", static_cast<int>(what.size()), what.data(), static_cast<int>(text.size()),
                     text.data());
    }

    static void PrintChanges(const std::set<std::string>& before, const std::set<std::string>& now,
                             std::string_view came, std::string_view went) {
        for (const auto& item : now) {
            if (!before.contains(item)) {
                Print(came, item);
            }
        }
        for (const auto& item : before) {
            if (!now.contains(item)) {
                Print(went, item);
            }
        }
    }

    // Each change of the text or of the cursor, by the text's length only: the forms' fields hold keys
    // and secrets, so not even a copy is kept, only a hash to tell a change. The cursor tells typing that
    // replaced the selected text with the same text.
    void PrintField(std::string_view label, const ImGuiInputTextState& state) {
        const std::size_t length = static_cast<std::size_t>(std::clamp(state.CurLenW, 0, state.TextW.Size));
        std::size_t seen = std::hash<std::string_view>{}(
            std::string_view(reinterpret_cast<const char*>(state.TextW.Data), length * sizeof(ImWchar)));
        for (const int place : {state.Stb.cursor, state.Stb.select_start, state.Stb.select_end}) {
            seen = seen * 31 + static_cast<std::size_t>(place);
        }
        std::pair<std::string, std::size_t> field{std::string(label), seen};
        if (!lastField_ || *lastField_ != field) {
            Print("field ", field.first + ": " + std::to_string(length) + " characters");
            lastField_ = std::move(field);
        }
    }

    std::unordered_set<std::string> shown_;
    std::set<Placed> drawn_;
    std::set<Placed> drawnBefore_;
    std::set<std::string> reachable_;
    std::set<std::string> highlighted_;
    std::set<std::string> highlightedBefore_;
    std::set<std::string> texts_;
    std::set<std::string> textsBefore_;
    std::optional<std::pair<std::string, std::size_t>> lastField_;
    bool fieldFocused_ = false;
};

// Holds every save and delete as a hung keyring does until its time limit, or until a file the test
// makes appears, then fails it (neither: they pass); holds every read until a file the test makes
// appears (none named: they pass). Like the keyring store, it lets go of a held call at the bound a
// quit sets.
class HeldCallsStore final : public vantora::broker::CredentialStore {
public:
    HeldCallsStore(std::unique_ptr<vantora::broker::CredentialStore> store, std::chrono::milliseconds hold,
                   std::string writesRefusedBy, std::string readsReleasedBy)
        : store_(std::move(store)),
          hold_(hold),
          writesRefusedBy_(std::move(writesRefusedBy)),
          readsReleasedBy_(std::move(readsReleasedBy)) {}

    vantora::broker::CredentialReadStatus Read(std::string_view target, vantora::broker::StoredCredential& credential,
                                               std::string& error) override {
        if (!readsReleasedBy_.empty() && !std::filesystem::exists(readsReleasedBy_) && !HoldRead(error)) {
            return vantora::broker::CredentialReadStatus::Failed;
        }
        return store_->Read(target, credential, error);
    }
    bool Write(std::string_view target, const vantora::broker::StoredCredential& credential,
               std::string& error) override {
        return HoldsWrites() ? Hold("save", error) : store_->Write(target, credential, error);
    }
    bool Delete(std::string_view target, std::string& error) override {
        return HoldsWrites() ? Hold("delete", error) : store_->Delete(target, error);
    }
    void Quitting(std::chrono::milliseconds bound) override {
        {
            std::lock_guard lock(mutex_);
            if (!quitEndsBy_) {
                quitEndsBy_ = std::chrono::steady_clock::now() + bound;
            }
        }
        changed_.notify_all();
        store_->Quitting(bound);
    }
    std::unique_ptr<vantora::broker::CredentialUnlockWatch> WatchUnlock(std::function<void()> unlocked) override {
        return store_->WatchUnlock(std::move(unlocked));
    }

private:
    bool HoldsWrites() const { return hold_.count() > 0 || !writesRefusedBy_.empty(); }
    bool Hold(const char* call, std::string& error) {
        std::fprintf(stderr, "keyring call held: %s\n", call);
        const bool byFile = !writesRefusedBy_.empty();
        const auto releasedAt = std::chrono::steady_clock::now() + hold_;
        const auto released = [&] {
            return byFile ? std::filesystem::exists(writesRefusedBy_) : std::chrono::steady_clock::now() >= releasedAt;
        };
        std::unique_lock lock(mutex_);
        // Until the hold ends, or sooner at the bound of a quit.
        const auto until = [&] {
            const auto next = byFile ? std::chrono::steady_clock::now() + std::chrono::milliseconds(20) : releasedAt;
            return quitEndsBy_ ? std::min(*quitEndsBy_, next) : next;
        };
        while (!released() && !(quitEndsBy_ && std::chrono::steady_clock::now() >= *quitEndsBy_)) {
            changed_.wait_until(lock, until());
        }
        if (!released()) {
            std::fprintf(stderr, "keyring call cut at quit: %s\n", call);
            error = std::string("The Secret Service ") + call + " was cut off as the program quit";
        } else if (byFile) {
            std::fprintf(stderr, "keyring call ended: %s\n", call);
            error = std::string("The Secret Service ") + call + " failed: the keyring daemon went away";
        } else {
            std::fprintf(stderr, "keyring call ended: %s\n", call);
            error = std::string("The Secret Service ") + call + " did not finish in time (is the keyring locked?)";
        }
        return false;
    }
    // False when a quit cut it off.
    bool HoldRead(std::string& error) {
        std::fprintf(stderr, "keyring call held: read\n");
        std::unique_lock lock(mutex_);
        while (!std::filesystem::exists(readsReleasedBy_)) {
            if (quitEndsBy_ && std::chrono::steady_clock::now() >= *quitEndsBy_) {
                std::fprintf(stderr, "keyring call cut at quit: read\n");
                error = "The Secret Service read was cut off as the program quit";
                return false;
            }
            changed_.wait_for(lock, std::chrono::milliseconds(20));
        }
        std::fprintf(stderr, "keyring call ended: read\n");
        return true;
    }

    std::unique_ptr<vantora::broker::CredentialStore> store_;
    std::chrono::milliseconds hold_;
    const std::string writesRefusedBy_;
    const std::string readsReleasedBy_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<std::chrono::steady_clock::time_point> quitEndsBy_;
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

// Puts a signed-in Schwab configuration into the keyring, as a completed sign-in would leave it.
bool StoreSchwabConfiguration(const char* key, const char* secret, const char* refresh) {
    vantora::broker::SchwabCredentials credentials;
    credentials.appKey.assign(key);
    credentials.appSecret.assign(secret);
    credentials.callbackUrl.assign(BuiltInSchwabCallbackUrl);
    credentials.refreshToken.assign(refresh);
    credentials.refreshExpiry =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count() +
        7 * 86400;
    vantora::platform::linux::LinuxSecretStore store;
    std::string error;
    if (!vantora::broker::SaveSchwabCredentials(store, credentials, error)) {
        std::fprintf(stderr, "the Schwab configuration could not be stored: %s\n", error.c_str());
        return false;
    }
    return true;
}

// The scripted keyring a --scripted-keyring word names.
std::optional<std::pair<vantora::test::FakeSecretService::SaveAnswer, vantora::test::FakeSecretService::DismissAnswer>>
ScriptedKeyringOption(std::string_view word) {
    using Service = vantora::test::FakeSecretService;
    const std::size_t colon = word.find(':');
    const std::string_view what = word.substr(0, colon);
    const std::string_view dismiss = colon == std::string_view::npos ? "confirms" : word.substr(colon + 1);
    std::optional<Service::SaveAnswer> answer;
    if (what == "prompt") {
        answer = Service::SaveAnswer::Prompt;
    } else if (what == "locked") {
        answer = Service::SaveAnswer::LockedItem;
    }
    std::optional<Service::DismissAnswer> withdrawal;
    if (dismiss == "confirms") {
        withdrawal = Service::DismissAnswer::Confirms;
    } else if (dismiss == "acknowledges") {
        withdrawal = Service::DismissAnswer::AcknowledgesOnly;
    } else if (dismiss == "ignores") {
        withdrawal = Service::DismissAnswer::NeverAnswers;
    }
    if (!answer || !withdrawal) {
        return std::nullopt;
    }
    return std::make_pair(*answer, *withdrawal);
}

// Locks the collection the keyring saves into by default, as a session whose keyring was not opened at
// login leaves it.
bool LockDefaultCollection() {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    gchar* path =
        service == nullptr ? nullptr : secret_service_read_alias_dbus_path_sync(service, "default", nullptr, &error);
    int locked = 0;
    if (path != nullptr) {
        const gchar* paths[] = {path, nullptr};
        gchar** done = nullptr;
        locked = secret_service_lock_dbus_paths_sync(service, paths, nullptr, &done, &error);
        g_strfreev(done);
    }
    if (locked != 1) {
        std::fprintf(stderr, "the keyring could not be locked: %s\n",
                     error != nullptr ? error->message : "no collection");
    }
    g_clear_error(&error);
    g_free(path);
    if (service != nullptr) {
        g_object_unref(service);
    }
    return locked == 1;
}

}  // namespace

// Schwab sign-in against the test service's origin, or a closed loopback port: no test reaches the
// real service.
SchwabSignInDependencies TestSchwabSignIn(const vantora::broker::SchwabMarketDataClientDependencies& schwab,
                                          const std::string& browser) {
    SchwabSignInDependencies signIn = vantora::platform::linux::DefaultSchwabSignInDependencies();
    signIn.origin = schwab.apiOrigin;
    signIn.http = schwab.transport ? schwab.transport : signIn.http;
    signIn.browser = std::make_unique<vantora::platform::linux::LinuxBrowserLauncher>(browser);
    return signIn;
}

int main(int argc, char** argv) {
    const auto started = std::chrono::steady_clock::now();
    long long frames = 0;

    ApplicationDependencies dependencies = DefaultApplicationDependencies();

    std::vector<char*> arguments{argv[0]};
    std::optional<vantora::broker::AlpacaClientDependencies> alpaca;
    std::optional<std::pair<std::string, std::string>> memoryCredentials;
    std::uint64_t* frameCounter = nullptr;
    std::string browser = "true";
    std::optional<vantora::broker::SchwabMarketDataClientDependencies> schwab;
    std::optional<std::vector<std::string>> fixtureSymbols;
    std::vector<std::string> watchlistSymbols;
    FixtureStream fixtureStream;
    bool disclosuresAccepted = false;
    bool printShownTexts = false;
    std::chrono::milliseconds keyringHold{0};
    std::string keyringWritesRefusedBy;
    std::chrono::milliseconds frameDelay{0};
    std::string keyringReadsReleasedBy;
    auto keyringDependencies = vantora::platform::linux::LinuxSecretStore::DefaultDependencies();
    std::string quitReleasedBy;
    std::optional<vantora::test::FakeSecretService> scriptedKeyring;
    bool hangAtQuit = false;
    int slowQuitStep = 0;
    std::string errorBoxAnsweredBy;
    std::string audioFailsAt;
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        if (option == "--fixture-quotes" && i + 1 < argc) {
            fixtureSymbols = SplitList(argv[++i]);
        } else if (option == "--fixture-publish-when-built") {
            fixtureStream.publishWhenBuilt = true;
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
        } else if (option == "--instance-folder" && i + 1 < argc) {
            dependencies.instanceLockFolder = argv[++i];
        } else if (option == "--browser" && i + 1 < argc) {
            browser = argv[++i];
        } else if (option == "--schwab-service" && i + 2 < argc) {
            const std::string origin = argv[++i];
            schwab = vantora::platform::linux::SchwabClientDependenciesFor(origin, ReadFile(argv[++i]));
        } else if (option == "--store-schwab-configuration" && i + 3 < argc) {
            if (!StoreSchwabConfiguration(argv[i + 1], argv[i + 2], argv[i + 3])) {
                return 1;
            }
            i += 3;
        } else if (option == "--lock-keyring") {
            if (!LockDefaultCollection()) {
                return 1;
            }
        } else if (option == "--watchlist" && i + 1 < argc) {
            watchlistSymbols = SplitList(argv[++i]);
        } else if (option == "--stop-at-start-up" && i + 1 < argc) {
            dependencies.startUpStep = [stopAt = std::string(argv[++i])](std::string_view step) {
                if (step == stopAt) {
                    raise(SIGSTOP);
                }
            };
        } else if (option == "--hang-at-start-up" && i + 1 < argc) {
            dependencies.startUpStep = [hangAt = std::string(argv[++i])](std::string_view step) {
                if (step == hangAt) {
                    HangAfterDisplayLoss();
                }
            };
        } else if (option == "--crash-at-start-up" && i + 1 < argc) {
            dependencies.startUpStep = [crashAt = std::string(argv[++i])](std::string_view step) {
                if (step == crashAt) {
                    CrashAfterDisplayLoss();
                }
            };
        } else if (option == "--hang-at-quit") {
            hangAtQuit = true;
        } else if (option == "--slow-quit-step" && i + 1 < argc) {
            slowQuitStep = std::max(0, std::atoi(argv[++i]));
        } else if (option == "--error-box-waits" && i + 1 < argc) {
            errorBoxAnsweredBy = argv[++i];
        } else if (option == "--audio-fails-at" && i + 1 < argc) {
            audioFailsAt = argv[++i];
        } else if (option == "--frame-counter" && i + 1 < argc) {
            frameCounter = vantora::testing::MapFrameCounter(argv[++i]);
        } else if (option == "--kokoro-folder" && i + 1 < argc) {
            dependencies.kokoroFolder = argv[++i];
        } else if (option == "--kokoro-probe" && i + 1 < argc) {
            dependencies.kokoroProbeProgram = argv[++i];
        } else if (option == "--keyring-holds-writes" && i + 1 < argc) {
            keyringHold = std::chrono::milliseconds(std::max(0, std::atoi(argv[++i])));
        } else if (option == "--keyring-refuses-writes-at" && i + 1 < argc) {
            keyringWritesRefusedBy = argv[++i];
        } else if (option == "--keyring-prompt-timeout" && i + 1 < argc) {
            keyringDependencies.promptTimeout = std::chrono::milliseconds(std::max(1, std::atoi(argv[++i])));
        } else if (option == "--keyring-holds-reads" && i + 1 < argc) {
            keyringReadsReleasedBy = argv[++i];
        } else if (option == "--scripted-keyring" && i + 1 < argc) {
            const auto keyring = ScriptedKeyringOption(argv[++i]);
            if (!keyring) {
                std::fprintf(stderr, "unknown scripted keyring: %s\n", argv[i]);
                return 1;
            }
            scriptedKeyring.emplace(
                keyring->first, std::nullopt, vantora::test::FakeSecretService::PromptReply::Continue, std::string{},
                [](const char* what) { std::fprintf(stderr, "scripted keyring: %s\n", what); }, keyring->second);
            if (!scriptedKeyring->Serving()) {
                std::fprintf(stderr, "the scripted keyring could not take the Secret Service's name\n");
                return 1;
            }
        } else if (option == "--idle-heartbeat" && i + 1 < argc) {
            dependencies.idleHeartbeat = std::chrono::seconds(std::max(1, std::atoi(argv[++i])));
        } else if (option == "--quit-holds-at-loop-end" && i + 1 < argc) {
            quitReleasedBy = argv[++i];
        } else if (option == "--slow-frames" && i + 1 < argc) {
            frameDelay = std::chrono::milliseconds(std::max(0, std::atoi(argv[++i])));
        } else if (option == "--print-shown-texts") {
            printShownTexts = true;
        } else if (option == "--memory-credentials" && i + 2 < argc) {
            memoryCredentials = std::make_pair(std::string(argv[i + 1]), std::string(argv[i + 2]));
            i += 2;
        } else {
            arguments.push_back(argv[i]);
        }
    }
    if (!dependencies.instanceLockFolder.empty()) {
        // Browser returns are handed over beside the instance lock, so side-by-side runs never meet.
        dependencies.handoff.resolveFolder = [folder = dependencies.instanceLockFolder](std::string& out) {
            out = folder;
            return true;
        };
    }
    if (!schwab) {
        // As for Alpaca: a test build never reaches the real Schwab service.
        schwab = vantora::platform::linux::SchwabClientDependenciesFor("https://127.0.0.1:9", {});
    }
    if (fixtureSymbols || !watchlistSymbols.empty() || disclosuresAccepted) {
        std::vector<std::string> symbols = fixtureSymbols.value_or(std::vector<std::string>{});
        symbols.insert(symbols.end(), watchlistSymbols.begin(), watchlistSymbols.end());
        dependencies.prepareSettings = [symbols, disclosuresAccepted](ApplicationSettings& settings) {
            if (disclosuresAccepted) {
                settings.consentFlag1 = settings.consentFlag2 = true;
                settings.acceptedDisclosureVersion = CurrentDisclosureVersion;
            }
            AddFixtureWatchlist(settings, symbols);
        };
    }
    if (fixtureSymbols) {
        dependencies.createProviders = [fixtureStream, schwab, browser](
                                           std::shared_ptr<vantora::diagnostics::Sink> sink,
                                           std::function<void()> published) {
            FixtureStream stream = fixtureStream;
            stream.published = std::move(published);
            // Fixture runs keep Schwab's saved authorization in memory, never in the user's keyring.
            auto door = MakeSchwabShellDoor(std::move(sink), std::make_shared<vantora::test::MemoryCredentialStore>(),
                                            TestSchwabSignIn(*schwab, browser), *schwab);
            return MakeFixtureProviders(std::move(stream), std::move(door));
        };
    }
    if (!alpaca && !fixtureSymbols) {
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
        dependencies.createProviders =
            [alpaca, memoryCredentials, browser, schwab, keyringHold, keyringWritesRefusedBy, keyringReadsReleasedBy,
             keyringDependencies](std::shared_ptr<vantora::diagnostics::Sink> sink, std::function<void()> published) {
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
                    store = std::make_unique<vantora::platform::linux::LinuxSecretStore>(keyringDependencies);
                }
                if (keyringHold.count() > 0 || !keyringWritesRefusedBy.empty() || !keyringReadsReleasedBy.empty()) {
                    store = std::make_unique<HeldCallsStore>(std::move(store), keyringHold, keyringWritesRefusedBy,
                                                             keyringReadsReleasedBy);
                }
                return MakeShellProviders(std::move(sink), std::move(store), *alpaca, *schwab,
                                          TestSchwabSignIn(*schwab, browser), std::move(published));
            };
    }
    ShownTextPrinter shownTexts;
    dependencies.framePresented = [&] {
        if (frames++ == 0) {
            const double milliseconds =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
            std::fprintf(stderr, "first frame after %.1f ms\n", milliseconds);
        }
        if (printShownTexts) {
            shownTexts.FramePresented();
        }
        vantora::testing::StoreFrameCount(frameCounter, static_cast<std::uint64_t>(frames));
        std::this_thread::sleep_for(frameDelay);
    };
    dependencies.messageBox = std::make_unique<StandardErrorBox>(errorBoxAnsweredBy);
    dependencies.loopEnded = [hangAtQuit, slowQuitStep, quitReleasedBy](const ApplicationSettings& settings) {
        PrintWatchlist(settings);
        if (hangAtQuit) {
            HangInTheQuit();
        }
        std::this_thread::sleep_for(std::chrono::seconds(slowQuitStep));
        if (quitReleasedBy.empty()) {
            return;
        }
        std::fprintf(stderr, "quit held\n");
        while (!std::filesystem::exists(quitReleasedBy)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    };
    dependencies.createAudioOutput = [audioFailsAt] { return std::make_shared<CountingAudioOutput>(audioFailsAt); };
    if (printShownTexts) {
        SetViewProbe(&shownTexts);
    }
    const int exitCode =
        RunApplication(std::span<char* const>(arguments.data(), arguments.size()), std::move(dependencies));
    SetViewProbe(nullptr);
    std::fprintf(stderr, "frames presented: %lld\n", frames);
    return exitCode;
}
