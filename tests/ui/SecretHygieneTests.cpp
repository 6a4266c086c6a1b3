#include <algorithm>
#include <cstring>
#include <map>

#include "PanelTestFixture.h"
#include "ui/MainWindowViewState.h"
#include "ui/SecretFieldHygiene.h"
#include "ui/WorkspaceProfiles.h"

namespace {

// The secrets as typed (UTF-8) and as Dear ImGui edits them (UTF-16).
std::vector<std::string> Patterns(std::string_view secret) {
    std::string wide;
    for (const char c : secret) {
        wide.push_back(c);
        wide.push_back('\0');
    }
    return {std::string(secret), wide};
}

// Every live block of Dear ImGui's memory, and every block it frees, as the allocator sees them.
class BlockRecord : public ImGuiBlockObserver {
public:
    void OnAllocated(void* block, std::size_t size) override { live_[block] = size; }
    void OnReleasing(void* block, std::size_t size) override {
        live_.erase(block);
        const auto* bytes = static_cast<const char*>(block);
        for (const auto& pattern : watched_) {
            if (std::search(bytes, bytes + size, pattern.begin(), pattern.end()) != bytes + size) {
                freedWithSecret_ = true;
            }
        }
    }
    void Watch(std::string_view secret) {
        for (auto& pattern : Patterns(secret)) {
            watched_.push_back(std::move(pattern));
        }
    }
    bool LiveMemoryHolds(std::string_view secret) const {
        for (const auto& pattern : Patterns(secret)) {
            for (const auto& [block, size] : live_) {
                const auto* bytes = static_cast<const char*>(block);
                if (std::search(bytes, bytes + size, pattern.begin(), pattern.end()) != bytes + size) {
                    return true;
                }
            }
        }
        return false;
    }
    bool FreedWithSecret() const { return freedWithSecret_; }

private:
    std::map<void*, std::size_t> live_;
    std::vector<std::string> watched_;
    bool freedWithSecret_ = false;
};

// A base constructed before the harness makes its context, so every Dear ImGui block goes
// through the wiping allocator and is seen by the record.
struct WipingAllocatorInstalled {
    BlockRecord record;
    WipingAllocatorInstalled() {
        InstallWipingImGuiAllocator();
        SetImGuiBlockObserver(&record);
    }
    ~WipingAllocatorInstalled() { SetImGuiBlockObserver(nullptr); }
};

class SecretHygieneTest : protected WipingAllocatorInstalled, public PanelTest {
protected:
    void StartWith(BrokerProvider provider) {
        ApplicationSettings settings = Accepted();
        settings.brokerProvider = provider;
        Watch(settings, {"AAPL"});
        Start(std::move(settings));
        OpenSettings();
    }
    void TypeSecret(std::string_view field, std::string_view secret) {
        record.Watch(secret);
        ASSERT_TRUE(harness.Type(field, secret, draw)) << field;
    }
};

template <std::size_t N>
bool Holds(const std::array<char, N>& buffer, std::string_view secret) {
    return std::search(buffer.begin(), buffer.end(), secret.begin(), secret.end()) != buffer.end();
}

TEST_F(SecretHygieneTest, ClosingTheModalLeavesNoCopyOfTheAlpacaSecrets) {
    StartWith(BrokerProvider::Alpaca);
    TypeSecret("##alpaca key id", "AKIDtypedKey42");
    TypeSecret("##alpaca secret key", "TypedSecret-Alpaca-77");
    harness.RunFrame(draw);
    // Typed text is where the scan looks for it, so its absence later means something.
    ASSERT_TRUE(record.LiveMemoryHolds("TypedSecret-Alpaca-77"));

    ASSERT_TRUE(harness.Click("Done", draw));
    harness.RunFrames(2, draw);
    EXPECT_FALSE(record.LiveMemoryHolds("AKIDtypedKey42"));
    EXPECT_FALSE(record.LiveMemoryHolds("TypedSecret-Alpaca-77"));
    EXPECT_FALSE(record.FreedWithSecret());
    EXPECT_FALSE(Holds(view->State().alpacaKeyIdBuffer, "AKIDtypedKey42"));
    EXPECT_FALSE(Holds(view->State().alpacaSecretBuffer, "TypedSecret-Alpaca-77"));

    // Opened again, the fields are empty.
    OpenSettings();
    EXPECT_TRUE(harness.HasText("Enter and save Alpaca credentials"));
}

TEST_F(SecretHygieneTest, AFunctionKeyThatOpensTheStripWipesTheSchwabSecrets) {
    StartWith(BrokerProvider::CharlesSchwab);
    TypeSecret("##schwab app key", "SchwabTypedAppKey9");
    TypeSecret("##schwab app secret", "SchwabTypedSecret-3");
    ASSERT_TRUE(record.LiveMemoryHolds("SchwabTypedSecret-3"));

    auto& settings = view->Settings();
    settings.profiles[1].inUse = true;
    settings.profiles[1].viewMode = ViewMode::Strip;
    OnLoadProfileHotkey(*view, 1, captured);  // F2 while the modal is open
    harness.RunFrames(2, draw);
    ASSERT_EQ(settings.viewMode, ViewMode::Strip);
    EXPECT_FALSE(record.LiveMemoryHolds("SchwabTypedAppKey9"));
    EXPECT_FALSE(record.LiveMemoryHolds("SchwabTypedSecret-3"));
    EXPECT_FALSE(record.FreedWithSecret());
    EXPECT_FALSE(Holds(view->State().schwabAppKeyBuffer, "SchwabTypedAppKey9"));

    // Back in the full view the modal stays closed.
    ASSERT_TRUE(harness.Click("Full view", draw));
    harness.RunFrame(draw);
    EXPECT_FALSE(harness.Item("##schwab app key"));
}

// Once another field takes the edit state the form wipes no longer own it; the secret's bytes
// left in the shared buffers must go when the state changes hands.
TEST_F(SecretHygieneTest, ASecretLeavesNoCopyWhenAnotherFieldTakesTheEditState) {
    StartWith(BrokerProvider::CharlesSchwab);
    TypeSecret("##schwab app secret", "SchwabTypedSecretThatIsLongerThanTheUrl-0123456789");
    ASSERT_TRUE(record.LiveMemoryHolds("SchwabTypedSecretThatIsLongerThanTheUrl-0123456789"));
    ASSERT_TRUE(harness.Click("##schwab callback URL", draw));
    harness.RunFrame(draw);
    EXPECT_FALSE(record.LiveMemoryHolds("SchwabTypedSecretThatIsLongerThanTheUrl-0123456789"));

    ASSERT_TRUE(harness.Click("Done", draw));
    harness.RunFrames(2, draw);
    EXPECT_FALSE(record.LiveMemoryHolds("SchwabTypedSecretThatIsLongerThanTheUrl-0123456789"));
    EXPECT_FALSE(record.FreedWithSecret());
}

// The program keeps its own copy of the last clipboard text; the form wipes zero it with Dear
// ImGui's, whichever item holds the edit state by then.
TEST_F(SecretHygieneTest, TheFormWipesClearTheProgramsClipboardCopy) {
    static std::string copy;
    copy = "PastedAlpacaSecret-5";
    SetClipboardCopyWipe([] { std::fill(copy.begin(), copy.end(), '\0'); });
    StartWith(BrokerProvider::Alpaca);
    TypeSecret("##alpaca secret key", "TypedSecret-Alpaca-12");
    ASSERT_TRUE(harness.Click("Done", draw));
    harness.RunFrame(draw);
    SetClipboardCopyWipe(nullptr);
    EXPECT_EQ(copy, std::string(copy.size(), '\0'));
}

TEST_F(SecretHygieneTest, AnOrdinaryFieldKeepsItsEditState) {
    StartWith(BrokerProvider::InteractiveBrokers);
    ASSERT_TRUE(harness.Type("##ibkr host", "gateway.local", draw));
    harness.RunFrame(draw);
    ImGuiContext* context = ImGui::GetCurrentContext();
    ASSERT_NE(context->InputTextState.ID, 0u);
    EXPECT_EQ(context->InputTextState.ID, context->ActiveId);
    EXPECT_TRUE(record.LiveMemoryHolds("gateway.local"));
}

}  // namespace
