/*
 * Computes the quote grid's layout values apart from any drawing: the column list built from the
 * saved order, each cell's palette slot and change highlight, header and row heights, the panel
 * height a splitter drag gives, and the 52-week range bar geometry. The functions share no state;
 * each result comes only from its arguments.
 */
#include "ui/QuoteGridLayout.h"

#include <algorithm>
#include <cmath>

#include "app/ValueFormatting.h"

using vantora::broker::QuoteField;

QuoteColumnList BuildQuoteColumns(const ColumnOrder& order, bool compact) {
    QuoteColumnList list;
    for (const std::int64_t index : order) {
        // Indices outside the QuoteColumns table are dropped, so such an order just yields fewer
        // columns.
        if (index < 0 || index >= static_cast<std::int64_t>(QuoteColumns.size())) {
            continue;
        }
        const QuoteColumn& column = QuoteColumns[static_cast<std::size_t>(index)];
        list.columns[list.count++] = column;
        // Daily Open is not in QuoteColumns; in compact mode it goes right after Previous Close,
        // and the size check stops that insert once the list is full.
        if (compact && column.field == static_cast<std::int32_t>(QuoteField::PreviousClose) &&
            list.count < list.columns.size()) {
            list.columns[list.count++] = DailyOpenColumn;
        }
    }
    return list;
}

PaletteSlot FieldKindColor(std::int32_t field) {
    switch (field) {
    case 2:
    case 7:
    case 10:
    case 12:
    case 14:
        return PaletteNegative;
    case 3:
    case 4:
    case 5:
    case 8:
    case 15:
    case 16:
        return PalettePrimaryText;
    default:
        // The case numbers are QuoteColumns field numbers; a field above 16 gets secondary text,
        // and unlisted fields 0, 1, 6, 9, 11 and 13 get the positive slot.
        return field > 16 ? PaletteSecondaryText : PalettePositive;
    }
}

bool IsCellHighlighted(std::uint32_t changedMask, const QuoteColumn& column) {
    const auto bit = [&](std::int32_t field) {
        return field >= 0 && field < 32 && (changedMask & (1u << static_cast<std::uint32_t>(field))) != 0;
    };
    if (bit(column.field) || (column.pairedField != NoPairedField && bit(column.pairedField))) {
        return true;
    }
    return column.field == static_cast<std::int32_t>(QuoteField::Last) &&
           bit(static_cast<std::int32_t>(QuoteField::PreviousClose));
}

float HeaderHeight(bool compact, float scale) {
    return (compact ? 32.0f : 44.0f) * scale;
}

float RowHeight(bool compact, float availableHeight, std::size_t entryCount, float scale) {
    // The full view with two or more entries uses fixed rows; otherwise one row fills the space
    // under the header, never less than one scaled unit.
    if (!compact && entryCount >= 2) {
        return 64.0f * scale;
    }
    return std::max(scale, availableHeight - HeaderHeight(compact, scale));
}

std::int32_t SplitterHeight(std::int32_t startHeight, std::int32_t heightAtActivation, float startMouseY, float mouseY,
                            float scale, std::int32_t maximum) {
    // Travel is turned back into unscaled units and rounded. Example: start 300, mouse moving from
    // 100 to 150 at scale 2 gives 300 + 25 = 325 before clamping; std::clamp needs maximum at
    // least MinQuotePanelHeight.
    const float travel = scale > 0.0f ? std::round((mouseY - startMouseY) / scale) : 0.0f;
    const float wanted = static_cast<float>(startHeight) + (std::isfinite(travel) ? travel : 0.0f);
    const auto height = static_cast<std::int32_t>(
        std::clamp(wanted, static_cast<float>(MinQuotePanelHeight), static_cast<float>(maximum)));
    return height == startHeight ? heightAtActivation : height;
}

std::optional<RangeBar> ComputeRangeBar(const vantora::broker::Quote& quote, float left, float right, float scale) {
    const auto& high = quote[QuoteField::FiftyTwoWeekHigh];
    const auto& low = quote[QuoteField::FiftyTwoWeekLow];
    if (!high.present || !low.present || !std::isfinite(high.AsDouble()) || !std::isfinite(low.AsDouble()) ||
        !(high.AsDouble() > low.AsDouble())) {
        return std::nullopt;
    }
    const float x0 = left + 12.0f * scale;
    const float x1 = right - 12.0f * scale;
    if (!(x1 > x0)) {
        return std::nullopt;
    }
    RangeBar bar{x0, x1, std::nullopt};
    const auto& last = quote[QuoteField::Last];
    if (last.present && std::isfinite(last.AsDouble())) {
        const double span = high.AsDouble() - low.AsDouble();
        // Last as a 0..1 fraction of the range, clamped so prices outside it pin the marker to an
        // end. Example: low 50, high 150, last 125 gives 0.75 of the way from x0 to x1.
        const double ratio = std::clamp((last.AsDouble() - low.AsDouble()) / span, 0.0, 1.0);
        bar.marker = x0 + static_cast<float>(std::isfinite(ratio) ? ratio : 0.0) * (x1 - x0);
    }
    return bar;
}
