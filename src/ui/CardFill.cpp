#include "ui/CardFill.h"

#include <algorithm>

void PaintCardAroundHole(ImDrawList* drawList, const ImRect& card, const ImRect& hole, float rounding, ImU32 colour) {
    // Whole pixels, so the bands and strips meet without a seam of anti-aliased edge between them.
    const ImRect inner(ImMax(ImFloor(ImVec2(hole.Min.x + 0.5f, hole.Min.y + 0.5f)), card.Min),
                       ImMin(ImFloor(ImVec2(hole.Max.x + 0.5f, hole.Max.y + 0.5f)), card.Max));
    if (inner.Min.x >= inner.Max.x || inner.Min.y >= inner.Max.y) {
        drawList->AddRectFilled(card.Min, card.Max, colour, rounding);
        return;
    }
    // Top and bottom bands carry the rounded corners; the side strips fill between them.
    drawList->AddRectFilled(card.Min, ImVec2(card.Max.x, inner.Min.y), colour, rounding, ImDrawFlags_RoundCornersTop);
    drawList->AddRectFilled(ImVec2(card.Min.x, inner.Max.y), card.Max, colour, rounding,
                            ImDrawFlags_RoundCornersBottom);
    drawList->AddRectFilled(ImVec2(card.Min.x, inner.Min.y), ImVec2(inner.Min.x, inner.Max.y), colour);
    drawList->AddRectFilled(ImVec2(inner.Max.x, inner.Min.y), ImVec2(card.Max.x, inner.Max.y), colour);
}
