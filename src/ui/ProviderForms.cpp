/*
 * Draws the market-data settings card: a provider combo, then the Alpaca, Schwab or IBKR form for
 * settings.brokerProvider. The forms never call a provider themselves. A button press fills
 * view.pending for the shell, sets the form's busy or state fields and status text, and wipes the
 * form's secret buffers, since their text has been taken into a credentials record. Each form ends
 * with one status line, chosen by precedence: a running keyring call first, then the form's own
 * status, then hints derived from what is typed and saved. CardLayout turns fixed offsets into
 * positions at view.Scale() and the window width.
 */
#include <array>
#include <chrono>
#include <cstring>
#include <memory>

#include "broker/alpaca/AlpacaCredentials.h"
#include "ui/MainWindowViewSnapshots.h"
#include "ui/MainWindowViewState.h"
#include "ui/SchwabCallbackUrl.h"
#include "ui/SecretFieldHygiene.h"
#include "ui/StatusLine.h"
#include "ui/ViewWidgetsProbe.h"

using vantora::broker::ConnectionState;
using vantora::broker::sensitive::SensitiveString;

namespace {

constexpr const char* ProviderItems[] = {"Alpaca", "Charles Schwab", "Interactive Brokers"};
constexpr const char* FeedItems[] = {"IEX", "SIP"};
// The read-only callback field needs a zero-terminated copy; the static_assert keeps room for the
// terminator after the URL's bytes.
constexpr std::size_t CallbackUrlBufferSize = 77;
static_assert(BuiltInSchwabCallbackUrl.size() < CallbackUrlBufferSize);

// NoUndoRedo keeps typed secrets out of ImGui's undo history; AutoSelectAll selects the whole
// field on focus.
constexpr ImGuiInputTextFlags SecretFieldFlags = ImGuiInputTextFlags_NoUndoRedo | ImGuiInputTextFlags_AutoSelectAll;

// Positions inside the card, at the current scale.
struct CardLayout {
    float s = 1.0f;
    float width = 0.0f;

    float Label() const { return 16.0f * s; }
    // Inputs start here and are 168 wide, so they end at Right(). For example, width 400 at scale
    // 1 gives an input x of 216 and an end of 384.
    float Input() const { return width - 16.0f * s - 168.0f * s; }
    float Right() const { return width - 16.0f * s; }
    float Row(int index) const {
        // Only indices 0 to 4 exist; the status line sits below them at 230 times the scale.
        constexpr float rows[] = {48.0f, 84.0f, 120.0f, 156.0f, 196.0f};
        return rows[index] * s;
    }
};

void RowLabel(const CardLayout& layout, int row, const ImVec4* palette, std::string_view text) {
    DrawLabel(layout.Label(), layout.Row(row), ImGui::GetFrameHeight(), palette[PalettePrimaryText], text);
}

// Cut with an ellipsis at the card's edge; a cut text is shown whole while the pointer rests on it
// (a failure's reason is often longer than the card).
void EllipsizedLine(const CardLayout& layout, float y, const ImVec4* palette, PaletteSlot colour,
                    std::string_view text) {
    // Layout values are window-relative; text drawing and the hover test need screen coordinates.
    const ImVec2 origin = ImGui::GetWindowPos();
    const ImVec2 position(origin.x + layout.Label(), origin.y + y);
    const float right = origin.x + layout.Right();
    DrawEllipsizedText(text, PaletteColor(palette, colour), position, right);
    // The tooltip appears only when the full text overflows the right edge and the pointer is
    // within one font height of the line.
    const float width = ImGui::CalcTextSize(text.data(), text.data() + text.size()).x;
    if (position.x + width > right &&
        ImGui::IsMouseHoveringRect(position, ImVec2(right, position.y + ImGui::GetFontSize()))) {
        // The explicit length is needed because a string_view need not be zero-terminated, and
        // passing the text as an argument keeps a '%' in it from being read as a format.
        ImGui::SetTooltip("%.*s", static_cast<int>(text.size()), text.data());
    }
}

void StatusLine(const CardLayout& layout, const ImVec4* palette, PaletteSlot colour, std::string_view text) {
    EllipsizedLine(layout, 230.0f * layout.s, palette, colour, text);
}

void DrawStatusRow(const CardLayout& layout, const ImVec4* palette, std::string_view text, PaletteSlot colour) {
    RowLabel(layout, 1, palette, "Status");
    const float width = ImGui::CalcTextSize(text.data(), text.data() + text.size()).x;
    // The value text is right-aligned to the card's right edge.
    DrawLabel(layout.Right() - width, layout.Row(1), ImGui::GetFrameHeight(), palette[colour], text);
}

// Records the field's ImGui id in secretFieldIds at idIndex and wipes that input's undo state
// every frame after drawing. Returns whether the text changed this frame.
template <std::size_t N>
bool SecretField(MainWindowView::Implementation& view, const CardLayout& layout, int row, std::size_t idIndex,
                 const char* id, const char* hint, std::array<char, N>& buffer, ImGuiInputTextFlags flags) {
    ImGui::SetCursorPos(ImVec2(layout.Input(), layout.Row(row)));
    ImGui::SetNextItemWidth(168.0f * layout.s);
    const bool changed = ImGui::InputTextWithHint(id, hint, buffer.data(), N, flags);
    ProbeLastItem(id);
    view.secretFieldIds[idIndex] = imgui_compat::LastItemId();
    WipeInputUndoState(view.secretFieldIds[idIndex]);
    return changed;
}

bool HasActiveSymbol(const ApplicationSettings& settings) {
    return !settings.activeSymbol.empty();
}

void DrawAlpacaForm(MainWindowView::Implementation& view, const CardLayout& layout) {
    const float s = layout.s;
    const ImVec4* palette = view.Palette();
    auto& settings = view.settings;

    RowLabel(layout, 1, palette, "Market feed");
    ImGui::SetCursorPos(ImVec2(layout.Input(), layout.Row(1)));
    ImGui::SetNextItemWidth(168.0f * s);
    // changed gathers the feed combo and both secret fields. Any edit lets a held save refusal go
    // and drops the last status, so the line falls back to hints.
    bool changed = DrawCombo("##alpaca feed", view.alpacaFormFeed, FeedItems, 2, s);

    RowLabel(layout, 2, palette, "API key ID");
    changed |= SecretField(view, layout, 2, 0, "##alpaca key id",
                           view.alpacaConfigured ? "Saved securely" : "Enter API key ID", view.alpacaKeyIdBuffer,
                           SecretFieldFlags);
    RowLabel(layout, 3, palette, "Secret key");
    changed |= SecretField(view, layout, 3, 1, "##alpaca secret key",
                           view.alpacaConfigured ? "Saved securely" : "Enter secret key", view.alpacaSecretBuffer,
                           SecretFieldFlags | ImGuiInputTextFlags_Password);
    if (changed) {
        view.refusalHeldOn.reset();
        view.alpacaStatusText.clear();
        view.alpacaError = false;
    }
    // Save needs both fields typed. Test needs a saved configuration and nothing typed or changed,
    // so a test never runs against unsaved edits. A connecting state, a busy form or a keyring
    // read disables both buttons.
    const bool keyTyped = BufferHoldsText(view.alpacaKeyIdBuffer);
    const bool secretTyped = BufferHoldsText(view.alpacaSecretBuffer);
    const bool bothTyped = keyTyped && secretTyped;
    const bool feedChanged = view.alpacaFormFeed != view.alpacaSavedFeed;
    const bool dirty = keyTyped || secretTyped || feedChanged;
    const bool connecting = settings.connectionState == vantora::broker::ConnectionStateConnecting;
    const bool reading = !view.credentialCallText.empty();

    RowLabel(layout, 4, palette, "Actions");
    const float frameHeight = ImGui::GetFrameHeight();
    ImGui::SetCursorPos(ImVec2(layout.Right() - 240.0f * s - 8.0f * s, layout.Row(4)));
    ImGui::BeginDisabled(!bothTyped || connecting || view.alpacaBusy || reading);
    if (DrawAccentButton("Save", ImVec2(120.0f * s, frameHeight), palette)) {
        // The typed text moves into a record that wipes itself when the last holder releases it;
        // the pending action holds it as a pointer to const.
        vantora::broker::AlpacaCredentials credentials;
        TakeBufferText(view.alpacaKeyIdBuffer, credentials.keyId);
        TakeBufferText(view.alpacaSecretBuffer, credentials.secretKey);
        credentials.feed = view.alpacaFormFeed;
        view.pending.alpaca = AlpacaAction{
            AlpacaAction::Save, std::make_shared<const vantora::broker::AlpacaCredentials>(std::move(credentials))};
        view.refusalHeldOn.reset();
        // alpacaBusy stays set until a report replaces the status; a provider switch also clears
        // it.
        view.alpacaBusy = true;
        view.alpacaStatusText = "Saving credentials";
        view.alpacaError = false;
        WipeAlpacaForm(view);
    }
    ImGui::EndDisabled();
    ImGui::SetCursorPos(ImVec2(layout.Right() - 120.0f * s, layout.Row(4)));
    ImGui::BeginDisabled(!view.alpacaConfigured || dirty || !HasActiveSymbol(settings) || connecting ||
                         view.alpacaBusy || reading);
    if (DrawButton("Test connection", ImVec2(120.0f * s, frameHeight))) {
        // A test carries no credentials record.
        view.pending.alpaca = AlpacaAction{AlpacaAction::Test, nullptr};
        view.refusalHeldOn.reset();
        view.alpacaBusy = true;
        view.alpacaStatusText = "Testing connection";
        view.alpacaError = false;
        WipeAlpacaForm(view);
    }
    ImGui::EndDisabled();

    // Precedence: keyring call, then the form's status text, then typing hints, then the saved or
    // unsaved notice.
    if (reading) {
        StatusLine(layout, palette, PaletteThirdAccent, view.credentialCallText);
    } else if (!view.alpacaStatusText.empty()) {
        // Error outranks busy, and busy outranks configured; with error and busy both set, the
        // line is negative.
        const PaletteSlot colour = view.alpacaError        ? PaletteNegative
                                   : view.alpacaBusy       ? PaletteThirdAccent
                                   : view.alpacaConfigured ? PalettePositive
                                                           : PaletteSecondaryText;
        StatusLine(layout, palette, colour, view.alpacaStatusText);
    } else if (dirty) {
        if (bothTyped) {
            StatusLine(layout, palette, PaletteSecondaryText, "Ready to save");
        } else {
            StatusLine(layout, palette, PaletteThirdAccent,
                       feedChanged ? "Enter both credentials to save the feed change"
                                   : "Enter both the key ID and secret key");
        }
    } else if (view.alpacaConfigured) {
        StatusLine(
            layout, palette, PalettePositive,
            HasActiveSymbol(settings) ? "Credentials saved securely" : "Credentials saved. Add a ticker to test.");
    } else {
        StatusLine(layout, palette, PaletteMutedText, "Enter and save Alpaca credentials");
    }
}

// Cancel returns the view to Idle at once and queues CancelSignIn; returning early skips the
// status line this frame.
void DrawSchwabSigningIn(MainWindowView::Implementation& view, const CardLayout& layout) {
    const float s = layout.s;
    const ImVec4* palette = view.Palette();
    const bool completing = view.schwabSignInState == SchwabSignInState::Completing;
    DrawStatusRow(layout, palette, completing ? "Completing" : "Signing in", PaletteThirdAccent);
    DrawLabel(layout.Label(), layout.Row(2), ImGui::GetFontSize(), palette[PaletteMutedText],
              "Complete Schwab sign-in in your browser");
    DrawLabel(layout.Label(), layout.Row(3), ImGui::GetFontSize(), palette[PaletteMutedText],
              "When prompted, choose Open Vantora to finish connecting");
    RowLabel(layout, 4, palette, "Actions");
    ImGui::SetCursorPos(ImVec2(layout.Input(), layout.Row(4)));
    if (DrawButton("Cancel", ImVec2(168.0f * s, ImGui::GetFrameHeight()))) {
        view.pending.schwab = SchwabAction{SchwabAction::CancelSignIn, false, nullptr};
        view.schwabSignInState = SchwabSignInState::Idle;
        view.schwabStatusText = "Sign-in canceled";
        WipeSchwabForm(view);
        return;
    }
    // Empty status text falls back to the waiting message.
    const std::string_view status = view.schwabStatusText.empty()
                                        ? std::string_view("Waiting for Schwab sign-in in your browser")
                                        : std::string_view(view.schwabStatusText);
    EllipsizedLine(layout, 230.0f * s, palette, completing ? PaletteThirdAccent : PaletteSecondaryText, status);
}

void DrawSchwabCredentialForm(MainWindowView::Implementation& view, const CardLayout& layout) {
    const float s = layout.s;
    const ImVec4* palette = view.Palette();
    const bool saved = view.schwabConfigurationSaved;

    RowLabel(layout, 1, palette, "App key");
    bool changed = SecretField(view, layout, 1, 2, "##schwab app key", saved ? "Saved securely" : "Enter app key",
                               view.schwabAppKeyBuffer, SecretFieldFlags | ImGuiInputTextFlags_CharsNoBlank);
    RowLabel(layout, 2, palette, "App secret");
    changed |= SecretField(view, layout, 2, 3, "##schwab app secret", saved ? "Saved securely" : "Enter app secret",
                           view.schwabAppSecretBuffer, SecretFieldFlags | ImGuiInputTextFlags_Password);
    RowLabel(layout, 3, palette, "Callback URL");
    std::array<char, CallbackUrlBufferSize> callback{};
    std::memcpy(callback.data(), BuiltInSchwabCallbackUrl.data(), BuiltInSchwabCallbackUrl.size());
    ImGui::SetCursorPos(ImVec2(layout.Input(), layout.Row(3)));
    ImGui::SetNextItemWidth(168.0f * s);
    ImGui::InputText("##schwab callback URL", callback.data(), callback.size(), ImGuiInputTextFlags_ReadOnly);
    ProbeLastItem("##schwab callback URL");

    if (changed) {
        view.refusalHeldOn.reset();
        view.schwabStatusText.clear();
        // Editing after a failed sign-in returns to Idle, so the failure no longer outranks the
        // typing hints.
        if (view.schwabSignInState == SchwabSignInState::SignInFailed) {
            view.schwabSignInState = SchwabSignInState::Idle;
        }
    }
    const bool keyTyped = BufferHoldsText(view.schwabAppKeyBuffer);
    const bool secretTyped = BufferHoldsText(view.schwabAppSecretBuffer);
    const bool bothTyped = keyTyped && secretTyped;
    const bool oneTyped = keyTyped != secretTyped;

    RowLabel(layout, 4, palette, "Actions");
    ImGui::SetCursorPos(ImVec2(layout.Input(), layout.Row(4)));
    // Sign in needs both fields typed, or neither typed with a saved configuration. Exactly one
    // typed disables it, as does nothing typed and nothing saved.
    ImGui::BeginDisabled((!keyTyped && !secretTyped && !saved) || oneTyped);
    const bool signIn = DrawAccentButton("Sign in", ImVec2(168.0f * s, ImGui::GetFrameHeight()), palette);
    ImGui::EndDisabled();
    if (signIn) {
        // With both fields empty, the sign-in asks for the saved configuration. Credentials are
        // built only when both were typed and a factory is set; otherwise they stay empty.
        SchwabAction action{SchwabAction::SignIn, !bothTyped, nullptr};
        SensitiveString appKey;
        SensitiveString appSecret;
        // Both buffers are taken into the locals before the factory call, whether or not the
        // factory uses them.
        TakeBufferText(view.schwabAppKeyBuffer, appKey);
        TakeBufferText(view.schwabAppSecretBuffer, appSecret);
        if (bothTyped && view.makeSchwabCredentials) {
            action.credentials =
                view.makeSchwabCredentials(std::move(appKey), std::move(appSecret), BuiltInSchwabCallbackUrl);
        }
        view.pending.schwab = std::move(action);
        view.refusalHeldOn.reset();
        view.schwabSignInState = SchwabSignInState::SigningIn;
        view.schwabStatusText = "Opening Schwab sign-in";
        // Sign-in ends any keyring-call notice, so it cannot linger over the following state.
        view.credentialCallText.clear();
        WipeSchwabForm(view);
        return;
    }

    // Precedence: keyring call, failure text, then hints from what is typed, then the saved
    // notice.
    if (!view.credentialCallText.empty()) {
        EllipsizedLine(layout, 230.0f * s, palette, PaletteThirdAccent, view.credentialCallText);
    } else if (view.schwabSignInState == SchwabSignInState::SignInFailed && !view.schwabStatusText.empty()) {
        EllipsizedLine(layout, 230.0f * s, palette, PaletteNegative, view.schwabStatusText);
    } else if (bothTyped) {
        EllipsizedLine(layout, 230.0f * s, palette, PaletteSecondaryText, "Ready to sign in");
    } else if (oneTyped) {
        EllipsizedLine(layout, 230.0f * s, palette, PaletteThirdAccent,
                       "Enter both fields or clear them to use saved configuration");
    } else if (saved) {
        EllipsizedLine(layout, 230.0f * s, palette, PalettePositive, "Saved configuration is ready");
    } else {
        EllipsizedLine(layout, 230.0f * s, palette, PaletteMutedText, "Enter your Schwab application credentials");
    }
}

void DrawSchwabSignedIn(MainWindowView::Implementation& view, const CardLayout& layout) {
    const float s = layout.s;
    const ImVec4* palette = view.Palette();
    const SchwabSignInState state = view.schwabSignInState;
    if (state == SchwabSignInState::SignedIn) {
        DrawStatusRow(layout, palette, "Signed in", PalettePositive);
    } else if (state == SchwabSignInState::SigningOut) {
        DrawStatusRow(layout, palette, "Signing out", PaletteThirdAccent);
    } else {
        DrawStatusRow(layout, palette, "Sign-out error", PaletteNegative);
    }
    EllipsizedLine(layout, layout.Row(2), palette, PaletteMutedText,
                   view.schwabStatusText.empty() ? std::string_view("Schwab authorization is available")
                                                 : std::string_view(view.schwabStatusText));
    RowLabel(layout, 4, palette, "Actions");
    const float frameHeight = ImGui::GetFrameHeight();
    bool signOut = false;
    // Retry appears only when signed in with the connection in error. It changes only the status
    // text and leaves the sign-in state as it is.
    if (state == SchwabSignInState::SignedIn &&
        view.settings.connectionState == vantora::broker::ConnectionStateError) {
        ImGui::SetCursorPos(ImVec2(layout.Right() - 248.0f * s, layout.Row(4)));
        if (DrawAccentButton("Retry", ImVec2(120.0f * s, frameHeight), palette)) {
            view.pending.schwab = SchwabAction{SchwabAction::Retry, false, nullptr};
            view.schwabStatusText = "Retrying Schwab connection";
            return;
        }
        ImGui::SetCursorPos(ImVec2(layout.Right() - 120.0f * s, layout.Row(4)));
        signOut = DrawButton("Sign out", ImVec2(120.0f * s, frameHeight));
    } else {
        // Otherwise a single Sign out spans the input column. It is disabled while signing out but
        // enabled after a failed sign-out, so the user can try again.
        ImGui::SetCursorPos(ImVec2(layout.Input(), layout.Row(4)));
        ImGui::BeginDisabled(state == SchwabSignInState::SigningOut);
        signOut = DrawButton("Sign out", ImVec2(168.0f * s, frameHeight));
        ImGui::EndDisabled();
    }
    if (signOut) {
        view.pending.schwab = SchwabAction{SchwabAction::SignOut, false, nullptr};
        view.schwabSignInState = SchwabSignInState::SigningOut;
        view.schwabStatusText = "Signing out of Schwab";
        WipeSchwabForm(view);
    }
}

void DrawSchwabForm(MainWindowView::Implementation& view, const CardLayout& layout) {
    // Idle and SignInFailed fall to the default and show the credential form.
    switch (view.schwabSignInState) {
    case SchwabSignInState::SigningIn:
    case SchwabSignInState::Completing:
        DrawSchwabSigningIn(view, layout);
        break;
    case SchwabSignInState::SignedIn:
    case SchwabSignInState::SigningOut:
    case SchwabSignInState::SignOutFailed:
        DrawSchwabSignedIn(view, layout);
        break;
    default:
        DrawSchwabCredentialForm(view, layout);
        break;
    }
}

// Known validator codes get a specific hint; any other nonzero code gets the generic text.
const char* IbkrProblemText(std::int32_t code) {
    switch (code) {
    case vantora::broker::IbkrSettingsHostEmpty:
        return "Enter the IB Gateway host";
    case vantora::broker::IbkrSettingsHostInvalid:
        return "Host cannot contain spaces";
    case vantora::broker::IbkrSettingsPortMissing:
    case vantora::broker::IbkrSettingsPortOutOfRange:
        return "Port must be 1-65535";
    case vantora::broker::IbkrSettingsClientIdNegative:
        return "Client ID must be 0 or greater";
    default:
        return "Invalid IB Gateway connection settings";
    }
}

// Edits change only the form's buffers. Connect copies them into the settings and queues them in
// pending.ibkr.
void DrawIbkrForm(MainWindowView::Implementation& view, const CardLayout& layout) {
    const float s = layout.s;
    const ImVec4* palette = view.Palette();
    auto& settings = view.settings;
    constexpr ImGuiInputTextFlags NumberFlags = ImGuiInputTextFlags_CharsDecimal | ImGuiInputTextFlags_AutoSelectAll;

    RowLabel(layout, 1, palette, "Host");
    ImGui::SetCursorPos(ImVec2(layout.Input(), layout.Row(1)));
    ImGui::SetNextItemWidth(168.0f * s);
    bool changed = ImGui::InputText("##ibkr host", view.ibkrHostBuffer.data(), view.ibkrHostBuffer.size(),
                                    ImGuiInputTextFlags_CharsNoBlank | ImGuiInputTextFlags_AutoSelectAll);
    ProbeLastItem("##ibkr host");
    RowLabel(layout, 2, palette, "Port");
    ImGui::SetCursorPos(ImVec2(layout.Input(), layout.Row(2)));
    ImGui::SetNextItemWidth(168.0f * s);
    changed |= ImGui::InputInt("##ibkr port", &view.ibkrPort, 0, 0, NumberFlags);
    ProbeLastItem("##ibkr port");
    RowLabel(layout, 3, palette, "Client ID");
    ImGui::SetCursorPos(ImVec2(layout.Input(), layout.Row(3)));
    ImGui::SetNextItemWidth(168.0f * s);
    changed |= ImGui::InputInt("##ibkr client id", &view.ibkrClientId, 0, 0, NumberFlags);
    ProbeLastItem("##ibkr client id");

    vantora::broker::IbkrConnectionSettings candidate;
    // strnlen stops at the buffer's end, so a buffer without a terminator is not overrun.
    candidate.host.assign(view.ibkrHostBuffer.data(), strnlen(view.ibkrHostBuffer.data(), view.ibkrHostBuffer.size()));
    // A port below 1 is passed to the validator as 0.
    candidate.port = view.ibkrPort >= 1 ? view.ibkrPort : 0;
    candidate.clientId = view.ibkrClientId;
    const std::int32_t code = vantora::broker::ValidateIbkrConnectionSettings(candidate);
    // same compares against the saved settings. Connect stays disabled while those very settings
    // are connecting or live, but is allowed after an error or once something is edited.
    bool same = candidate == settings.ibkrConnection;
    if (changed) {
        // An edit drops a connect request the shell has not yet taken from pending.
        view.pending.ibkr.reset();
    }

    RowLabel(layout, 4, palette, "Action");
    const ConnectionState state = settings.connectionState;
    const bool underway =
        state == vantora::broker::ConnectionStateConnecting || state == vantora::broker::ConnectionStateLive;
    ImGui::SetCursorPos(ImVec2(layout.Right() - 120.0f * s, layout.Row(4)));
    ImGui::BeginDisabled(code != 0 || !HasActiveSymbol(settings) || (same && underway));
    if (DrawAccentButton("Connect", ImVec2(120.0f * s, ImGui::GetFrameHeight()), palette)) {
        // Connect writes the settings, shows connecting and clears the quotes. It drops any queued
        // Alpaca or Schwab action and marks the settings changed. Setting same makes this frame's
        // status line show the connecting text.
        settings.ibkrConnection = candidate;
        settings.connectionState = vantora::broker::ConnectionStateConnecting;
        settings.statusText = "Connecting to IB Gateway";
        ClearWatchlistQuotes(settings);
        view.pending.alpaca.reset();
        view.pending.schwab.reset();
        view.pending.ibkr = candidate;
        view.pending.settingsChanged = true;
        same = true;
    }
    ImGui::EndDisabled();

    // Precedence: validation problem, missing ticker, unsaved edits, then the connection's status
    // text with any retry countdown, or its state label.
    if (code != 0) {
        EllipsizedLine(layout, 230.0f * s, palette, PaletteThirdAccent, IbkrProblemText(code));
    } else if (!HasActiveSymbol(settings)) {
        EllipsizedLine(layout, 230.0f * s, palette, PaletteMutedText, "Add a ticker before connecting");
    } else if (!same) {
        EllipsizedLine(layout, 230.0f * s, palette, PaletteSecondaryText, "Ready to connect");
    } else if (!settings.statusText.empty()) {
        EllipsizedLine(layout, 230.0f * s, palette, StatusTextColour(settings.connectionState),
                       StatusLineText(settings.statusText, view.retryNotice, std::chrono::steady_clock::now()));
    } else {
        EllipsizedLine(layout, 230.0f * s, palette, StatusTextColour(settings.connectionState),
                       vantora::broker::ConnectionStateLabel(settings.connectionState));
    }
}

// Wipes both secret forms, reloads the IBKR form, and clears every pending provider action,
// status, refusal and keyring notice. It then sets NotConfigured and clears the quotes before
// queueing the switch and a settings save.
void SwitchProvider(MainWindowView::Implementation& view, BrokerProvider provider) {
    auto& settings = view.settings;
    WipeAlpacaForm(view);
    WipeSchwabForm(view);
    RefreshIbkrForm(view);
    view.alpacaBusy = false;
    view.alpacaStatusText.clear();
    view.alpacaError = false;
    view.pending.alpaca.reset();
    view.pending.ibkr.reset();
    view.pending.schwab.reset();
    settings.brokerProvider = provider;
    view.schwabSignInState = SchwabSignInState::Idle;
    view.schwabStatusText.clear();
    view.refusalHeldOn.reset();
    view.credentialCallText.clear();
    settings.connectionState = vantora::broker::ConnectionStateNotConfigured;
    settings.statusText.clear();
    // Schwab starts as Connecting with the reading notice shown both on the form and in the
    // connection status.
    if (provider == BrokerProvider::CharlesSchwab) {
        // The shell reads the saved configuration next: until it answers, the form claims nothing of it
        // (a configuration read at the last visit may be gone or refused since).
        view.credentialCallText = ReadingSchwabConfigurationText;
        settings.connectionState = vantora::broker::ConnectionStateConnecting;
        settings.statusText = ReadingSchwabConfigurationText;
    }
    ClearWatchlistQuotes(settings);
    view.pending.provider = provider;
    view.pending.providerSwitch = true;
    view.pending.settingsChanged = true;
}

}  // namespace

void DrawMarketDataSettings(MainWindowView::Implementation& view) {
    // The card is laid out from the current scale and the window's width.
    const CardLayout layout{view.Scale(), ImGui::GetWindowWidth()};
    const ImVec4* palette = view.Palette();
    RowLabel(layout, 0, palette, "Provider");
    ImGui::SetCursorPos(ImVec2(layout.Input(), layout.Row(0)));
    ImGui::SetNextItemWidth(168.0f * layout.s);
    int provider = static_cast<int>(view.settings.brokerProvider);
    // Reselecting the current provider does nothing; only a different value switches, and the form
    // drawn next in the same frame is the new provider's.
    if (DrawCombo("##broker provider", provider, ProviderItems, 3, layout.s) &&
        provider != static_cast<int>(view.settings.brokerProvider)) {
        SwitchProvider(view, static_cast<BrokerProvider>(provider));
    }
    switch (view.settings.brokerProvider) {
    case BrokerProvider::Alpaca:
        DrawAlpacaForm(view, layout);
        break;
    case BrokerProvider::CharlesSchwab:
        DrawSchwabForm(view, layout);
        break;
    case BrokerProvider::InteractiveBrokers:
        DrawIbkrForm(view, layout);
        break;
    }
}
