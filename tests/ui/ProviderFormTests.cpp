/*
 * Tests for the settings modal's broker provider forms (Alpaca, Charles Schwab, Interactive
 * Brokers), driven through the PanelTest harness. Each test builds accepted settings for one
 * provider, starts the view and opens settings, then types, clicks and chooses through `harness`.
 * Shell reports are fed back with the `Set...` and `Show...` helpers. Each test then checks the
 * on-screen text, the view's internal buffers through `State()`, and the commands the view queued,
 * read with `Requests()`. A bare `Requests()` call discards what earlier steps queued, so a later
 * read sees only the step under test.
 */
#include <cstring>
#include <functional>

#include "PanelTestFixture.h"
#include "broker/alpaca/AlpacaCredentials.h"
#include "ui/MainWindowViewState.h"
#include "ui/SchwabCallbackUrl.h"

namespace {

// Checks every byte, not just the first, so a wipe that only re-terminates the string still fails
// the check.
template <std::size_t N>
bool AllZero(const std::array<char, N>& buffer) {
    return std::all_of(buffer.begin(), buffer.end(), [](char c) { return c == 0; });
}

// Fixture that opens the settings modal already on one provider's form.
class ProviderFormTest : public PanelTest {
protected:
    // `withTicker` is false only where the test needs an empty watchlist; otherwise AAPL is
    // watched so connection forms are not blocked for want of a ticker.
    void StartWith(BrokerProvider provider, bool withTicker = true) {
        ApplicationSettings settings = Accepted();
        settings.brokerProvider = provider;
        if (withTicker) {
            Watch(settings, {"AAPL"});
        }
        Start(std::move(settings));
        OpenSettings();
    }
    // Gives direct access to the view's form buffers and sign-in state, which the screen alone
    // does not expose.
    MainWindowView::Implementation& State() { return view->State(); }
};

// Switching providers must zero both Alpaca buffers, reset the first secret field id, and queue a
// provider switch with no Alpaca action. It must also put the connection back to not configured
// and clear quote values shown under the old provider.
TEST_F(ProviderFormTest, SwitchingTheProviderWipesTheFormsAndDropsPendingActions) {
    StartWith(BrokerProvider::Alpaca);
    ASSERT_TRUE(harness.Type("##alpaca key id", "KEY123", draw));
    ASSERT_TRUE(harness.Type("##alpaca secret key", "SECRET456", draw));
    EXPECT_TRUE(harness.HasText("Ready to save"));
    // A live state and a Bid value are planted so the checks after the switch prove the switch
    // cleared them.
    Settings().connectionState = vantora::broker::ConnectionStateLive;
    Settings().watchlist[0].quote[vantora::broker::QuoteField::Bid].SetDouble(1.5);
    // Drains what the typing queued, so the next read holds only the switch's commands.
    Requests();

    Choose("##broker provider", "Interactive Brokers");
    EXPECT_TRUE(AllZero(State().alpacaKeyIdBuffer));
    EXPECT_TRUE(AllZero(State().alpacaSecretBuffer));
    EXPECT_EQ(State().secretFieldIds[0], 0u);
    const UiCommands requests = Requests();
    EXPECT_TRUE(requests.providerSwitch);
    EXPECT_EQ(requests.provider, BrokerProvider::InteractiveBrokers);
    EXPECT_FALSE(requests.alpaca);
    EXPECT_TRUE(requests.settingsChanged);
    EXPECT_EQ(Settings().connectionState, vantora::broker::ConnectionStateNotConfigured);
    EXPECT_FALSE(Settings().watchlist[0].quote[vantora::broker::QuoteField::Bid].present);

    // Coming back to Alpaca shows the empty-form prompt, not the text typed before the switch.
    Choose("##broker provider", "Alpaca");
    EXPECT_TRUE(harness.HasText("Enter and save Alpaca credentials"));
}

// The Schwab form reads its saved configuration at every return. Seen: what the last visit had read
// ("Saved configuration is ready", green) showed until the shell's read began, 0.08-1.47 s on a busy
// machine, and a refusal still standing replaced it after the read. The read shows from the frame of the
// switch, in the form and the status bar, over whatever the last visit left.
TEST_F(ProviderFormTest, EveryReturnToTheSchwabFormShowsItsReadFromTheFirstFrame) {
    // Both a saved and an unsaved prior read are tried, since either result could linger across
    // the switch.
    StartWith(BrokerProvider::CharlesSchwab);
    for (const bool saved : {true, false}) {
        SCOPED_TRACE(saved ? "a configuration was saved" : "none was saved");
        // Sets what the previous visit had read before leaving the form; the first frame back must
        // not show it.
        SetSchwabSignInStatus(*view, SchwabSignInState::Idle, saved, "");
        harness.RunFrame(draw);
        Choose("##broker provider", "Alpaca");
        Requests();
        Choose("##broker provider", "Charles Schwab");
        EXPECT_TRUE(harness.HasText("Reading the saved Schwab configuration"));
        EXPECT_FALSE(harness.HasText("Saved configuration is ready"));
        EXPECT_FALSE(harness.HasText("Enter your Schwab application credentials"));
        // The status bar side of the same rule: the switch itself marks the connection as
        // connecting.
        EXPECT_EQ(Settings().connectionState, vantora::broker::ConnectionStateConnecting);
        EXPECT_TRUE(Requests().providerSwitch);
    }
}

// Save needs both fields. A feed change alone is not saveable, and it also keeps Test connection
// disabled. The typed credentials go out with the Save command and the buffers are zeroed right
// after.
TEST_F(ProviderFormTest, SaveHandsTheCredentialsOnAndEmptiesTheFields) {
    StartWith(BrokerProvider::Alpaca);
    EXPECT_TRUE(Disabled("Save"));
    // SIP is the second entry of the feed choice, and it reaches the credentials as feed 1.
    Choose("##alpaca feed", "SIP");
    SetConnectionTestStatus(*view, true, false, "");
    harness.RunFrame(draw);
    EXPECT_TRUE(harness.HasText("Enter both credentials to save the feed change"));
    EXPECT_TRUE(Disabled("Test connection"));
    ASSERT_TRUE(harness.Type("##alpaca key id", "KEY123", draw));
    EXPECT_TRUE(Disabled("Save"));
    ASSERT_TRUE(harness.Type("##alpaca secret key", "SECRET456", draw));
    ASSERT_TRUE(harness.Click("Save", draw));
    const UiCommands requests = Requests();
    ASSERT_TRUE(requests.alpaca);
    EXPECT_EQ(requests.alpaca->action, AlpacaAction::Save);
    ASSERT_TRUE(requests.alpaca->credentials);
    EXPECT_EQ(requests.alpaca->credentials->keyId.view(), "KEY123");
    EXPECT_EQ(requests.alpaca->credentials->secretKey.view(), "SECRET456");
    // The feed index travels with the credentials, not as a separate setting.
    EXPECT_EQ(requests.alpaca->credentials->feed, 1);
    EXPECT_TRUE(AllZero(State().alpacaKeyIdBuffer));
    EXPECT_TRUE(AllZero(State().alpacaSecretBuffer));
    harness.RunFrame(draw);
    EXPECT_TRUE(harness.HasText("Saving credentials"));
    EXPECT_TRUE(Disabled("Save"));
    EXPECT_TRUE(Disabled("Test connection"));  // busy until the shell reports

    // Stands in for the shell's report that the save finished; until then the form stays busy with
    // both buttons disabled.
    SetAlpacaFeed(*view, true);
    SetConnectionTestStatus(*view, true, false, "");
    harness.RunFrame(draw);
    EXPECT_TRUE(harness.HasText("Credentials saved securely"));
    ASSERT_TRUE(harness.Click("Test connection", draw));
    const UiCommands test = Requests();
    ASSERT_TRUE(test.alpaca);
    EXPECT_EQ(test.alpaca->action, AlpacaAction::Test);
    // A test after saving carries no credentials, so it works from what the shell already holds.
    EXPECT_FALSE(test.alpaca->credentials);
}

// With a saved configuration, Sign in asks to use it and sends no credentials; Cancel then queues
// a cancel.
TEST_F(ProviderFormTest, SchwabSignInUsesTheSavedConfigurationOrBothTypedFields) {
    StartWith(BrokerProvider::CharlesSchwab);
    SetSchwabSignInStatus(*view, SchwabSignInState::Idle, true, "");
    harness.RunFrame(draw);
    EXPECT_TRUE(harness.HasText("Saved configuration is ready"));
    ASSERT_TRUE(harness.Click("Sign in", draw));
    UiCommands requests = Requests();
    ASSERT_TRUE(requests.schwab);
    EXPECT_EQ(requests.schwab->action, SchwabAction::SignIn);
    EXPECT_TRUE(requests.schwab->useSavedConfiguration);
    EXPECT_FALSE(requests.schwab->credentials);
    EXPECT_EQ(State().schwabSignInState, SchwabSignInState::SigningIn);
    ASSERT_TRUE(harness.Click("Cancel", draw));
    requests = Requests();
    ASSERT_TRUE(requests.schwab);
    EXPECT_EQ(requests.schwab->action, SchwabAction::CancelSignIn);
    // The cancel text may be on screen this frame or only in the status text for the next, so
    // either passes.
    EXPECT_TRUE(harness.HasText("Sign-in canceled") || State().schwabStatusText == "Sign-in canceled");

    std::string seenKey;
    std::string seenSecret;
    std::string seenUrl;
    // The factory replaces credential construction so the test can see exactly what the form
    // passes; returning an empty pointer is enough because only the captured strings are checked.
    SetSchwabCredentialsFactory(*view, [&](auto key, auto secret, std::string_view url) {
        seenKey = key.view();
        seenSecret = secret.view();
        seenUrl = url;
        return std::shared_ptr<const vantora::broker::SchwabCredentials>();
    });
    // The typed space is dropped: the key reaches the factory as "APPKEY".
    ASSERT_TRUE(harness.Type("##schwab app key", "APP KEY", draw));  // blanks are refused
    harness.RunFrame(draw);
    // With one field filled and the other empty, sign-in is blocked; the message tells the user to
    // fill both or clear both.
    EXPECT_TRUE(harness.HasText("Enter both fields or clear them to use saved configuration"));
    EXPECT_TRUE(Disabled("Sign in"));
    ASSERT_TRUE(harness.Type("##schwab app secret", "APPSECRET", draw));
    ASSERT_TRUE(harness.Click("Sign in", draw));
    requests = Requests();
    ASSERT_TRUE(requests.schwab);
    EXPECT_FALSE(requests.schwab->useSavedConfiguration);
    EXPECT_EQ(seenKey, "APPKEY");
    EXPECT_EQ(seenSecret, "APPSECRET");
    // The callback URL passed on is the built-in one, since the URL field was left untouched.
    EXPECT_EQ(seenUrl, BuiltInSchwabCallbackUrl);
    // Both Schwab buffers are zeroed once the credentials have been handed to the factory.
    EXPECT_TRUE(AllZero(State().schwabAppKeyBuffer));
    EXPECT_TRUE(AllZero(State().schwabAppSecretBuffer));
}

// The form is editable while the saved configuration is read; a slow keyring's read ends under the
// user's typing. An end that leaves the fields on screen keeps the text for Sign in; one that hides
// them drops it.
TEST_F(ProviderFormTest, TextTypedWhileTheConfigurationIsReadOutlastsTheReadsEnd) {
    // Each case ends an in-progress read with a different result after the user has typed both
    // fields. Results that keep the fields on screen must keep the text and send it on Sign in;
    // results that hide the fields must zero the buffers.
    StartWith(BrokerProvider::CharlesSchwab);
    std::string seenKey;
    std::string seenSecret;
    SetSchwabCredentialsFactory(*view, [&](auto key, auto secret, std::string_view) {
        seenKey = key.view();
        seenSecret = secret.view();
        return std::shared_ptr<const vantora::broker::SchwabCredentials>();
    });
    // `fieldsStay` states whether this result leaves the entry fields visible.
    struct Case {
        SchwabSignInState state;
        bool saved;
        const char* text;
        bool fieldsStay;
    };
    const Case cases[] = {
        {SchwabSignInState::Idle, false, "Enter your Schwab application credentials", true},
        {SchwabSignInState::Idle, true, "Saved configuration is ready", true},
        {SchwabSignInState::SignInFailed, false, "Saved credentials are invalid or inaccessible", true},
        {SchwabSignInState::SignedIn, true, "Saved Schwab authorization is ready", false},
        {SchwabSignInState::SignOutFailed, true, "Saved Schwab authorization could not be deleted", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Requests();
        // Every case starts from the same point: idle, nothing saved, and a configuration read
        // still running.
        SetSchwabSignInStatus(*view, SchwabSignInState::Idle, false, "");
        SetCredentialCallStatus(*view, "Reading the saved Schwab configuration");
        harness.RunFrame(draw);
        ASSERT_TRUE(harness.Type("##schwab app key", "TYPEDKEY", draw));
        ASSERT_TRUE(harness.Type("##schwab app secret", "TYPEDSECRET", draw));
        // Typing must not cancel the read's status line.
        EXPECT_TRUE(harness.HasText("Reading the saved Schwab configuration"));

        SetSchwabSignInStatus(*view, c.state, c.saved, c.text);
        harness.RunFrame(draw);
        if (!c.fieldsStay) {
            EXPECT_TRUE(AllZero(State().schwabAppKeyBuffer));
            EXPECT_TRUE(AllZero(State().schwabAppSecretBuffer));
            continue;
        }
        EXPECT_STREQ(State().schwabAppKeyBuffer.data(), "TYPEDKEY");
        EXPECT_STREQ(State().schwabAppSecretBuffer.data(), "TYPEDSECRET");
        // Cleared so values captured in an earlier case cannot satisfy this one.
        seenKey.clear();
        seenSecret.clear();
        ASSERT_TRUE(harness.Click("Sign in", draw));
        const UiCommands requests = Requests();
        ASSERT_TRUE(requests.schwab);
        // Typed fields take precedence over a saved configuration, so the saved flag stays false.
        EXPECT_FALSE(requests.schwab->useSavedConfiguration);
        EXPECT_EQ(seenKey, "TYPEDKEY");
        EXPECT_EQ(seenSecret, "TYPEDSECRET");
    }
}

// The keyring refused the form's save and still holds the old keys: the form keeps saying so, whatever
// the shell reports next (a read's result, a restarted client's start or its "sign-in is required"),
// until the user acts on the form. One rule for the Alpaca and the Schwab form.
TEST_F(ProviderFormTest, ARefusedSaveStaysUntilTheUserActsOnItsForm) {
    // An act the user can take on the form that must lift a standing save refusal.
    struct Act {
        const char* name;
        std::function<void()> act;
    };
    // One form's scenario. `refuse` shows `refusal`. `reports` are later shell messages that must
    // not replace it. `hidden` are texts that must stay off screen while it stands. `acts` are the
    // user actions that each lift it.
    struct Form {
        const char* name;
        BrokerProvider provider;
        std::string refusal;
        std::function<void(const std::string&)> refuse;
        std::vector<std::function<void()>> reports;  // what the shell reports after it, one a frame
        std::vector<const char*> hidden;
        std::vector<Act> acts;
    };
    // Builds the act for a round trip through Interactive Brokers; `form` is captured by value
    // because the lambda outlives this call.
    const auto switchAwayAndBack = [&](const char* form) {
        return Act{"a switch away and back", [&, form] {
                       Choose("##broker provider", "Interactive Brokers");
                       Choose("##broker provider", form);
                       // Drops the two provider-switch commands the round trip queued.
                       Requests();
                   }};
    };
    const std::vector<Form> forms{
        {"Alpaca",
         BrokerProvider::Alpaca,
         "Credentials could not be saved. The keyring went away",
         [&](const std::string& text) { ShowAlpacaSaveRefusal(*view, true, text); },
         {[&] { SetConnectionTestStatus(*view, true, false, {}); }},
         {"Credentials saved securely"},
         {{"typing in a field", [&] { ASSERT_TRUE(harness.Type("##alpaca secret key", "NEWSECRET", draw)); }},
          {"Test connection",
           [&] {
               ASSERT_TRUE(harness.Click("Test connection", draw));
               Requests();
           }},
          switchAwayAndBack("Alpaca")}},
        {"Schwab",
         BrokerProvider::CharlesSchwab,
         "Schwab application credentials could not be saved. The keyring went away",
         [&](const std::string& text) { ShowSchwabSaveRefusal(*view, true, text); },
         {[&] {
              // A signed-in report, then a sign-in-required report, as a restarted client would
              // send them.
              SetSchwabSignInStatus(*view, SchwabSignInState::SignedIn, true, "Saved Schwab authorization is ready");
          },
          [&] { SetSchwabSignInStatus(*view, SchwabSignInState::Idle, true, "Charles Schwab sign-in is required"); }},
         {"Signed in", "Saved configuration is ready"},
         {{"typing in a field", [&] { ASSERT_TRUE(harness.Type("##schwab app key", "NEWKEY", draw)); }},
          {"Sign in",
           [&] {
               ASSERT_TRUE(harness.Click("Sign in", draw));
               Requests();
           }},
          switchAwayAndBack("Charles Schwab")}},
    };
    // Every act is tried on a fresh refusal, so each one is shown to lift it on its own.
    for (const Form& form : forms) {
        SCOPED_TRACE(form.name);
        StartWith(form.provider);
        for (const Act& a : form.acts) {
            SCOPED_TRACE(a.name);
            // Shows the refusal, then plays each shell report on its own frame; the refusal must
            // still be on screen afterwards.
            form.refuse(form.refusal);
            for (const auto& report : form.reports) {
                report();
                harness.RunFrame(draw);
            }
            EXPECT_TRUE(harness.HasText(form.refusal));
            for (const char* text : form.hidden) {
                EXPECT_FALSE(harness.HasText(text)) << text;
            }
            // A Schwab refusal is held as a failed sign-in, and Sign in stays enabled.
            if (form.provider == BrokerProvider::CharlesSchwab) {
                EXPECT_EQ(State().schwabSignInState, SchwabSignInState::SignInFailed);
                EXPECT_FALSE(Disabled("Sign in"));  // the saved configuration, or new keys, can be tried again
            }

            // The act is followed by the last report again, so the refusal must stay gone even
            // when the shell repeats itself.
            a.act();
            form.reports.back()();
            harness.RunFrame(draw);
            EXPECT_FALSE(harness.HasText(form.refusal));
            if (form.provider == BrokerProvider::CharlesSchwab) {
                EXPECT_EQ(State().schwabSignInState, SchwabSignInState::Idle);
            }
            // Clears typed text between acts so one act's typing cannot carry into the next.
            WipeSecretForms(*view);
        }
    }
}

// Retry appears only when signed in and the broker reports an error. Sign out queues its own
// action, then stays disabled and takes Retry away on the next frame.
TEST_F(ProviderFormTest, RetryIsOfferedOnlyWhileSignedInWithABrokerError) {
    StartWith(BrokerProvider::CharlesSchwab);
    SetSchwabSignInStatus(*view, SchwabSignInState::SignedIn, true, "");
    harness.RunFrame(draw);
    EXPECT_FALSE(harness.Item("Retry"));
    Settings().connectionState = vantora::broker::ConnectionStateError;
    harness.RunFrame(draw);
    ASSERT_TRUE(harness.Click("Retry", draw));
    UiCommands requests = Requests();
    ASSERT_TRUE(requests.schwab);
    EXPECT_EQ(requests.schwab->action, SchwabAction::Retry);
    ASSERT_TRUE(harness.Click("Sign out", draw));
    requests = Requests();
    ASSERT_TRUE(requests.schwab);
    EXPECT_EQ(requests.schwab->action, SchwabAction::SignOut);
    // A frame after Sign out lets the form show the signing-out state that disables the button.
    harness.RunFrame(draw);
    EXPECT_TRUE(Disabled("Sign out"));
    EXPECT_FALSE(harness.Item("Retry"));
}

// Port must lie in 1 to 65535 and client ID must be 0 or more; Connect is enabled only when both
// hold. The last case leaves 4002 and 0 in place for the click.
TEST_F(ProviderFormTest, GatewaySettingsAreCheckedBeforeConnecting) {
    StartWith(BrokerProvider::InteractiveBrokers);
    struct Case {
        std::int32_t port;
        std::int32_t clientId;
        const char* text;
    };
    const Case cases[] = {{0, 0, "Port must be 1-65535"},
                          {-4, 0, "Port must be 1-65535"},
                          {70000, 0, "Port must be 1-65535"},
                          {4002, -1, "Client ID must be 0 or greater"},
                          {4002, 0, "Ready to connect"}};
    for (const auto& c : cases) {
        State().ibkrPort = c.port;
        State().ibkrClientId = c.clientId;
        harness.RunFrame(draw);
        EXPECT_TRUE(harness.HasText(c.text)) << c.port << " " << c.clientId;
        // Connect's disabled state must track the message for each case: disabled for every
        // refusal, enabled only for "Ready to connect".
        EXPECT_EQ(Disabled("Connect"), std::string_view(c.text) != "Ready to connect") << c.text;
    }
    ASSERT_TRUE(harness.Click("Connect", draw));
    const UiCommands requests = Requests();
    ASSERT_TRUE(requests.ibkr);
    EXPECT_EQ(requests.ibkr->port, 4002);
    // The port is copied into the saved settings as well as the request, and the state moves to
    // connecting.
    EXPECT_EQ(Settings().ibkrConnection.port, 4002);
    EXPECT_EQ(Settings().connectionState, vantora::broker::ConnectionStateConnecting);
    harness.RunFrame(draw);
    EXPECT_TRUE(Disabled("Connect"));  // no second connect with the same settings
    EXPECT_TRUE(harness.HasText("Connecting to IB Gateway"));
}

// Valid gateway settings are not enough: an empty watchlist keeps Connect disabled.
TEST_F(ProviderFormTest, ConnectingNeedsATicker) {
    StartWith(BrokerProvider::InteractiveBrokers, false);
    State().ibkrPort = 4002;
    harness.RunFrame(draw);
    EXPECT_TRUE(harness.HasText("Add a ticker before connecting"));
    EXPECT_TRUE(Disabled("Connect"));
}

}  // namespace
