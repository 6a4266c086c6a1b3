#pragma once

#include <cstdint>

#include "app/WorkspaceRecords.h"
#include "ui/MainWindowView.h"

// The twelve saved layouts bound to F1-F12. Slots are 0-11; anything above does nothing.

void StoreProfile(MainWindowView::Implementation& view, std::uint64_t slot, const WindowBounds& captured,
                  bool withTickers);
void SaveProfileTickers(ApplicationSettings& settings, std::uint64_t slot, bool withTickers);
void OnLoadProfile(MainWindowView::Implementation& view, std::uint64_t slot, const WindowBounds& captured);
// Replaces the watchlist with the profile's tickers; false (nothing changed) for a layout-only or
// inconsistent profile.
bool LoadProfile(const WorkspaceProfile& profile, ApplicationSettings& settings);
bool ClearProfile(ApplicationSettings& settings, std::uint64_t slot);

// F(slot+1) and Shift+F(slot+1) from the keyboard hook; ignored until the disclosures are accepted.
void OnLoadProfileHotkey(MainWindowView& view, std::uint64_t slot, const WindowBounds& captured);
void OnStoreProfileHotkey(MainWindowView& view, std::uint64_t slot, const WindowBounds& captured);
