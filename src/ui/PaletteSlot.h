#pragma once

// The palette's slots by the role the views give them; each value is the slot's index.
enum PaletteSlot : int {
    PaletteWorkspace = 0,         // main workspace and strip backgrounds
    PaletteBand = 1,              // status bar and command bar bands
    PalettePanel = 2,             // panels
    PaletteFilledBox = 3,         // filled boxes
    PaletteControl = 4,           // frames, buttons, unticked check boxes
    PaletteControlHovered = 5,    // hovered controls
    PaletteControlPressed = 6,    // pressed controls
    PaletteTableRow = 7,          // table rows
    PaletteDivider = 8,           // divider lines and outlines
    PaletteHoverOutline = 9,      // hover outlines
    PaletteCheckBoxOutline = 10,  // outline of an unticked check box
    PalettePrimaryText = 11,      // primary text
    PaletteSecondaryText = 12,    // secondary text and icons
    PaletteMutedText = 13,        // muted text and placeholders
    PaletteAccent = 14,           // accent: buttons, ticked boxes
    PaletteAccentHovered = 15,    // accent when hovered
    PaletteAccentPressed = 16,    // accent when pressed
    PaletteHighlight = 17,        // selection and change highlight
    PaletteTextOnAccent = 18,     // text on accent buttons
    PaletteFocusOutline = 19,     // focus outline
    PalettePositive = 20,         // positive values, live state
    PaletteNegative = 21,         // negative values, errors
    PaletteSecondAccent = 22,     // second accent colour
    PaletteThirdAccent = 23,      // busy and in-progress states, form hints
    PaletteSpare = 24,            // feeds no view
};
