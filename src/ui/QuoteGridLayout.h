#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "app/WorkspaceRecords.h"
#include "broker/MarketData.h"
#include "ui/PaletteSlot.h"

// The arithmetic of the quote grid, kept apart from the drawing so it can be checked directly.

inline constexpr std::int32_t NoPairedField = 17;

struct QuoteColumn {
    std::string_view header;
    std::int32_t field;
    std::int32_t pairedField;  // NoPairedField when the column shows one value
    float weight;
};

inline constexpr std::array<QuoteColumn, GridColumnCount> QuoteColumns{{
    {"Last", 0, NoPairedField, 90},
    {"Bid", 1, NoPairedField, 76},
    {"Ask", 2, NoPairedField, 76},
    {"Bid Size", 3, NoPairedField, 82},
    {"Ask Size", 4, NoPairedField, 82},
    {"Volume", 5, NoPairedField, 94},
    {"High", 6, NoPairedField, 78},
    {"Low", 7, NoPairedField, 78},
    {"Previous\nClose", 8, NoPairedField, 92},
    {"Premarket\nHigh", 9, NoPairedField, 96},
    {"Premarket\nLow", 10, NoPairedField, 96},
    {"5-Min Opening\nRange High", 11, NoPairedField, 108},
    {"5-Min Opening\nRange Low", 12, NoPairedField, 108},
    {"52-Week\nHigh / Low", 13, 14, 164},
}};
inline constexpr QuoteColumn DailyOpenColumn{"Daily\nOpen", 15, NoPairedField, 92};
inline constexpr float SymbolColumnWeight = 112;
inline constexpr std::size_t MaxValueColumns = GridColumnCount + 1;

struct QuoteColumnList {
    std::array<QuoteColumn, MaxValueColumns> columns{};
    std::size_t count = 0;
};

// The value columns in the settings' order; compact (strip) adds Daily Open after Previous Close.
// Indices outside 0-13 are skipped.
QuoteColumnList BuildQuoteColumns(const ColumnOrder& order, bool compact);

// Palette index of a field's values by their kind.
PaletteSlot FieldKindColor(std::int32_t field);

// A change of the column's field, its paired field or (for Last) the previous close lights the cell.
bool IsCellHighlighted(std::uint32_t changedMask, const QuoteColumn& column);

float HeaderHeight(bool compact, float scale);
float RowHeight(bool compact, float availableHeight, std::size_t entryCount, float scale);

// The panel height a splitter drag gives: start + the unscaled mouse travel, clamped to
// 160..maximum; a drag back to the start keeps the height seen at activation.
std::int32_t SplitterHeight(std::int32_t startHeight, std::int32_t heightAtActivation, float startMouseY, float mouseY,
                            float scale, std::int32_t maximum);

// The 52-week range bar of a full-view cell: where Last sits between low and high.
struct RangeBar {
    float x0;
    float x1;
    std::optional<float> marker;  // x of Last; empty draws one neutral segment
};
// Empty when either bound is absent or not finite, high is not above low, or the bar has no room.
std::optional<RangeBar> ComputeRangeBar(const vantora::broker::Quote& quote, float left, float right, float scale);
