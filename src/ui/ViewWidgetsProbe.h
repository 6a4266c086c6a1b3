#pragma once

#include <imgui.h>

#include <string_view>

// An observer of what the views draw: interactive items by label and texts with their colour.
// Unset in the program; the headless view tests install one to find and read items.
class ViewProbe {
public:
    virtual ~ViewProbe() = default;
    virtual void OnItem(std::string_view label, ImGuiID id, ImVec2 min, ImVec2 max, bool disabled) = 0;
    virtual void OnText(std::string_view text, ImVec2 min, ImVec2 max, ImU32 colour) = 0;
    // A grid cell drawn with the change highlight.
    virtual void OnHighlight(std::string_view /*symbol*/, int /*field*/) {}
};

void SetViewProbe(ViewProbe* probe);
// Lets a view skip building labels only a probe reads.
bool ViewProbeInstalled();

// Reports the item submitted last under `label`.
void ProbeLastItem(std::string_view label);
void ProbeText(std::string_view text, ImVec2 min, ImVec2 max, ImU32 colour);
void ProbeHighlight(std::string_view symbol, int field);
