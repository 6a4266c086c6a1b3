#pragma once

#include <imgui.h>
#include <imgui_internal.h>

// Fills a rounded card except for a rectangular hole that something else covers (a table frame
// showing the workspace colour). On software rendering every pixel filled twice costs; the hole is
// left to the colour the frame was cleared to. The card's corners are rounded by `rounding`; the
// hole must lie inside the card at least `rounding` away from its top and bottom edges.
void PaintCardAroundHole(ImDrawList* drawList, const ImRect& card, const ImRect& hole, float rounding, ImU32 colour);
