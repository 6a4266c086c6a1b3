#pragma once

#include <imgui.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "app/WorkspaceRecords.h"
#include "ui/Fonts.h"
#include "ui/IconAtlas.h"
#include "ui/IconSprites.h"
#include "ui/ImGuiCompat.h"
#include "ui/PaletteSlot.h"

// The 25 colours of the current theme, indexed as the theme table lists them.
using PaletteColors = const ImVec4*;

// One icon atlas as the views see it: the uploaded texture and its size.
struct IconAtlasView {
    ImTextureID texture = nullptr;
    std::int32_t width = 0;
    std::int32_t height = 0;
};
// Dark-theme atlas, then light-theme atlas.
using IconAtlasViews = std::array<IconAtlasView, 2>;

IconAtlasViews ViewsOf(const IconAtlas& dark, const IconAtlas& light);

struct IconPlacement {
    ImVec2 min;
    ImVec2 max;
    ImVec2 uvMin;
    ImVec2 uvMax;
};
// Where an icon lands around `centre` and which part of the sheet it shows; empty when the sheet
// has no texture or no size.
std::optional<IconPlacement> PlaceIcon(const IconAtlasView& atlas, Icon icon, ImVec2 centre, float scale);

ImU32 PaletteColor(PaletteColors palette, PaletteSlot slot, float alphaFactor = 1.0f);

void DrawIcon(const IconAtlasViews& atlases, Icon icon, ImVec2 centre, float scale, ColorTheme theme);

bool DrawCard(const char* childId, const char* title, ImVec2 position, ImVec2 size, PaletteColors palette,
              ViewFont semibold, float scale);

// Text in the current font; returns the x just after it.
float DrawLabel(float x, float y, float bandHeight, const ImVec4& colour, std::string_view text);

void CenterHorizontally(float width);
void CenterVertically(float bandHeight, int lineCount);

ImRect CellContentRect(float rowHeight);

float FitFontSize(const ImFont* font, float baseSize, float availableWidth, float availableHeight,
                  std::string_view text);

// Text at `pixelSize` of `font` centred in the rectangle and clipped to it.
void DrawTextCentered(const ImRect& rect, ImU32 colour, std::string_view text, ViewFont font, float pixelSize);
void DrawHeaderLabel(const ImRect& rect, ImU32 colour, std::string_view text, ViewFont font, float baseSize,
                     float lineStep);
void DrawPairedValuesFitted(const ImRect& rect, std::string_view first, std::string_view second, PaletteColors palette,
                            ViewFont font, float baseSize);
void DrawEllipsizedText(std::string_view text, ImU32 colour, ImVec2 position, float rightLimit);

// A text drawn on the current window's draw list at the current font and size, and reported.
void DrawText(ImVec2 position, ImU32 colour, std::string_view text);
void DrawTextWithFont(ImFont* font, float pixelSize, ImVec2 position, ImU32 colour, std::string_view text,
                      const ImVec4* clip = nullptr);

bool DrawAccentButton(const char* label, ImVec2 size, PaletteColors palette);
// A button reported to the view probe.
bool DrawButton(const char* label, ImVec2 size);
bool DrawCombo(const char* label, int& value, const char* const items[], int count, float scale);
bool DrawCheckBox(const char* id, bool& value, const ImVec4& accent, PaletteColors palette, float scale);
void DrawChevron(ImDrawList* drawList, ImVec2 centre, bool pointingUp, ImU32 colour, float scale, float factor);
bool DrawChevronButton(const char* id, bool pointingDown, bool enabled, PaletteColors palette, float scale);

// One step of the stepper's wheel: the accumulator takes `wheel`; whole steps move the value.
// Returns the new value (clamped), leaving the fraction in the accumulator.
std::int32_t ApplyStepperWheel(std::int32_t value, std::int32_t minimum, std::int32_t maximum, float wheel,
                               float& accumulator);

bool DrawNumberStepper(const char* id, std::int32_t& value, std::int32_t minimum, std::int32_t maximum,
                       float& wheelAccumulator, float width, PaletteColors palette, float scale);
// The Dear ImGui id of the stepper's text field, in the id scope the stepper is drawn in.
ImGuiID NumberStepperFieldId(const char* id);
bool DrawToggleRow(const char* id, const char* label, float y, bool& value, PaletteColors palette, float scale);

void DrawStatusPill(const IconAtlasViews& atlases, std::string_view text, const ImVec4& dotColour,
                    PaletteColors palette, ColorTheme theme, float width, float scale, float height,
                    std::optional<Icon> icon);
