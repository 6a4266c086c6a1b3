/*
 * Stores and restores workspace profiles kept in ApplicationSettings. StoreProfile captures the
 * current preferences and window placement into a slot, and SaveProfileTickers optionally adds the
 * watchlist. OnLoadProfile applies a slot's preferences, theme and placement to the settings and
 * to the view's pending state, then tries LoadProfile to replace the watchlist. Both paths set
 * view.pending.settingsChanged so the caller persists the result, and a load also queues geometry
 * for the window. The hotkey entry points act only once the view's Accepted() check passes.
 */
#include "ui/WorkspaceProfiles.h"

#include <algorithm>

#include "ui/CommandBarWatchlist.h"
#include "ui/ImGuiCompat.h"
#include "ui/MainWindowViewSnapshots.h"
#include "ui/MainWindowViewState.h"

namespace {

// The strip keeps the given position, grows to at least the view's strip width and always takes
// the strip height. For example, width 300 with stripWidth 640 gives 640, and width 900 stays 900.
// The last field clears the maximized flag.
WindowBounds StripBounds(std::int32_t x, std::int32_t y, std::int32_t width,
                         const MainWindowView::Implementation& view) {
    return WindowBounds{x, y, std::max(width, view.stripWidth), view.stripHeight, false};
}

// Copies the global preferences into every watchlist entry's own configuration, so each entry
// follows the loaded values. Configuration members not listed here keep their per-entry values.
void ApplyPreferencesToEntries(ApplicationSettings& settings) {
    for (auto& entry : settings.watchlist) {
        auto& configuration = entry.configuration;
        configuration.interval = settings.interval;
        configuration.readMode = settings.readMode;
        configuration.decimals = settings.decimals;
        configuration.speakSymbol = settings.speakSymbol;
        configuration.directionalPitch = settings.directionalPitch;
        configuration.columnOrder = settings.columnOrder;
    }
}

// Ends the edit of a field whose value the load replaced; otherwise the field's edit text would be
// written back over the loaded value in the next frame.
void EndEditOf(ImGuiID field) {
    // Only the field that ImGui currently has active is cleared. A zero id means the view has no
    // recorded id for that field, and without a context there is no active item to end.
    if (field != 0 && ImGui::GetCurrentContext() != nullptr && ImGui::GetActiveID() == field) {
        imgui_compat::ClearActiveItem();
    }
}

}  // namespace

void StoreProfile(MainWindowView::Implementation& view, std::uint64_t slot, const WindowBounds& captured,
                  bool withTickers) {
    // Out-of-range slots are ignored without touching the settings.
    if (slot >= WorkspaceProfileCount) {
        return;
    }
    auto& settings = view.settings;
    settings.selectedProfile = slot;
    WorkspaceProfile& profile = settings.profiles[slot];
    profile.inUse = true;
    CaptureProfilePreferences(settings, profile);
    // In strip mode the captured rectangle is the strip, so the full-view rectangle comes from the
    // one the view remembered. In full view one rectangle serves as both.
    if (settings.viewMode == ViewMode::Strip) {
        profile.currentBounds = StripBounds(captured.x, captured.y, captured.width, view);
        profile.fullViewBounds = view.rememberedFullBounds;
    } else {
        profile.currentBounds = captured;
        profile.fullViewBounds = captured;
    }
    // Hotkey stores pass false here, which also drops any tickers the slot held before.
    SaveProfileTickers(settings, slot, withTickers);
    view.pending.settingsChanged = true;
}

void SaveProfileTickers(ApplicationSettings& settings, std::uint64_t slot, bool withTickers) {
    if (slot >= WorkspaceProfileCount) {
        return;
    }
    WorkspaceProfile& profile = settings.profiles[slot];
    profile.withTickers = withTickers;
    profile.tickers.clear();
    profile.activeSymbol.clear();
    if (!withTickers) {
        return;
    }
    // The interval and the active ticker's live configuration are pushed into the entries first,
    // so the copies below hold current values.
    ApplyIntervalToAll(settings);
    StoreActiveTickerConfiguration(settings);
    for (const auto& entry : settings.watchlist) {
        profile.tickers.push_back(ProfileTicker{entry.symbol, entry.configuration});
    }
    profile.activeSymbol = settings.activeSymbol;
}

bool LoadProfile(const WorkspaceProfile& profile, ApplicationSettings& settings) {
    // Layout-only profiles and profiles that ValidateProfile rejects return false before any
    // setting changes.
    if (!profile.withTickers || !ValidateProfile(profile)) {
        return false;
    }
    // Built aside and checked whole, so a refused profile leaves the workspace as it was.
    std::vector<WatchlistEntry> watchlist;
    watchlist.reserve(profile.tickers.size());
    for (const auto& ticker : profile.tickers) {
        WatchlistEntry entry;
        entry.symbol = ticker.symbol;
        // Each entry gets a new Quote built from its symbol rather than any earlier quote data.
        entry.quote = vantora::broker::Quote(ticker.symbol);
        entry.configuration = ticker.configuration;
        watchlist.push_back(std::move(entry));
    }
    const WatchlistEntry* active = nullptr;
    if (!profile.activeSymbol.empty()) {
        const auto found = std::find_if(watchlist.begin(), watchlist.end(), [&](const WatchlistEntry& entry) {
            return entry.symbol == profile.activeSymbol;
        });
        // An active symbol missing from the tickers refuses the whole profile while the new
        // watchlist is still only local.
        if (found == watchlist.end()) {
            return false;
        }
        active = &*found;
    }

    settings.watchlist = std::move(watchlist);
    settings.awaitingFreshData = false;
    settings.activeSymbol = profile.activeSymbol;
    SetTickerInput(settings, profile.activeSymbol);
    if (active != nullptr) {
        // The active entry's configuration is looked up in settings and applied to the global
        // preferences. The profile's interval then overrides that and is spread to every entry.
        ApplyTickerConfiguration(FindActiveEntry(settings)->configuration, settings);
    }
    settings.interval = profile.interval;
    ApplyIntervalToAll(settings);
    settings.statusText.clear();
    return true;
}

void OnLoadProfile(MainWindowView::Implementation& view, std::uint64_t slot, const WindowBounds& captured) {
    auto& settings = view.settings;
    if (slot >= WorkspaceProfileCount || !settings.profiles[slot].inUse) {
        return;
    }
    // Works from a copy of the slot rather than a reference into the settings that the steps below
    // rewrite.
    const WorkspaceProfile profile = settings.profiles[slot];
    settings.awaitingFreshData = false;

    ViewMode mode = settings.viewMode;
    WindowBounds placement;
    WindowBounds fullPlacement;
    // Three cases. If the window is already a strip, it stays a strip at the captured position and
    // the profile's mode is ignored. Otherwise a strip profile switches to strip at its saved
    // position, and any other profile gives full view at its saved rectangles. Example: current
    // Full, profile Strip, saved width 200 and stripWidth 640 give a 640-wide strip at the saved x
    // and y.
    if (settings.viewMode == ViewMode::Strip) {
        placement = StripBounds(captured.x, captured.y, captured.width, view);
        fullPlacement = view.rememberedFullBounds;
    } else if (profile.viewMode == ViewMode::Strip) {
        mode = ViewMode::Strip;
        placement = StripBounds(profile.currentBounds.x, profile.currentBounds.y, profile.currentBounds.width, view);
        fullPlacement = profile.fullViewBounds;
    } else {
        mode = ViewMode::Full;
        placement = profile.currentBounds;
        fullPlacement = profile.fullViewBounds;
    }

    settings.selectedProfile = slot;
    // A theme change is deferred through pendingTheme. An equal theme cancels any change still
    // pending from before.
    if (profile.theme != settings.theme) {
        view.pendingTheme = profile.theme;
        view.themeChangePending = true;
    } else {
        view.themeChangePending = false;
    }

    // The modal is closed only when switching into strip from another mode.
    if (mode == ViewMode::Strip && settings.viewMode != ViewMode::Strip) {
        CloseSettingsModal(view);  // the strip view has no settings modal
    }
    settings.viewMode = mode;
    settings.alwaysOnTop = profile.alwaysOnTop;
    settings.quotePanelHeight = profile.quotePanelHeight;
    settings.interval = profile.interval;
    settings.readMode = profile.readMode;
    settings.decimals = profile.decimals;
    settings.speakSymbol = profile.speakSymbol;
    settings.directionalPitch = profile.directionalPitch;
    settings.columnOrder = profile.columnOrder;
    ApplyPreferencesToEntries(settings);
    settings.voiceId = profile.voiceId;
    ApplyFieldTableToAll(settings, profile.spokenFields);

    // The interval edit is ended before the load so half-typed text cannot overwrite
    // profile.interval on the next frame. The symbol field is ended only when the load really
    // replaced the watchlist.
    EndEditOf(view.intervalFieldId);
    if (LoadProfile(profile, settings)) {
        EndEditOf(view.symbolFieldId);
        BeginAwaitingFreshData(settings);
        view.pending.symbols = WatchlistSymbols(settings);
    } else {
        // A layout-only or refused profile leaves the watchlist as it was, and only the
        // preferences set above apply.
        StoreActiveTickerConfiguration(settings);
    }
    ValidateSavedVoice(view);

    // The placement goes both into settings and into the pending geometry with applyGeometry set,
    // so the window is moved on the next apply.
    settings.placementLoaded = true;
    settings.currentBounds = placement;
    settings.fullViewBounds = fullPlacement;
    view.rememberedFullBounds = fullPlacement;
    view.splitterChanged = false;
    view.pending.alwaysOnTop = profile.alwaysOnTop;
    view.pending.geometry = placement;
    view.pending.applyGeometry = true;
    view.pending.settingsChanged = true;
}

bool ClearProfile(ApplicationSettings& settings, std::uint64_t slot) {
    if (slot >= WorkspaceProfileCount || !settings.profiles[slot].inUse) {
        return false;
    }
    // Resetting to a default profile clears inUse, so a second clear of the same slot returns
    // false.
    settings.profiles[slot] = WorkspaceProfile{};
    return true;
}

void OnLoadProfileHotkey(MainWindowView& mainView, std::uint64_t slot, const WindowBounds& captured) {
    auto& view = mainView.State();
    // Until the view reports Accepted, load hotkeys do nothing.
    if (view.Accepted()) {
        OnLoadProfile(view, slot, captured);
    }
}

void OnStoreProfileHotkey(MainWindowView& mainView, std::uint64_t slot, const WindowBounds& captured) {
    auto& view = mainView.State();
    if (view.Accepted()) {
        // Store hotkeys never save tickers.
        StoreProfile(view, slot, captured, false);
    }
}
