#pragma once

#include <imgui.h>

#include "app/WorkspaceRecords.h"
#include "ui/PaletteSlot.h"
#include "ui/ThemePaletteTable.h"

// The theme's 25 colours (ThemePaletteSize entries), each component a multiple of 1/255 with
// alpha 1. Any theme other than dark gives the light table.
const ImVec4* ThemePalette(ColorTheme theme);

// Rebuilds the whole Dear ImGui style from scratch for the theme at `scale` (DPI scale times UI
// scale percent / 100), so switching themes or scales never compounds. The fonts follow the
// scale by being baked at it (see ViewFonts), so `dpiScale` sets no font factor here.
void ApplyTheme(ColorTheme theme, float scale, float dpiScale);
