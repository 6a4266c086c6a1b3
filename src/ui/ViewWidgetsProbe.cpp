/*
 * Forwards what the views draw to one ViewProbe held in a file-local pointer. SetViewProbe
 * installs it, or removes it when given null. Each Probe function returns without doing anything
 * while no probe is installed, so a view pays only a null check.
 */
#include "ui/ViewWidgetsProbe.h"

#include "ui/ImGuiCompat.h"

namespace {

ViewProbe* installedProbe = nullptr;

}  // namespace

void SetViewProbe(ViewProbe* probe) {
    installedProbe = probe;
}

bool ViewProbeInstalled() {
    return installedProbe != nullptr;
}

void ProbeLastItem(std::string_view label) {
    if (installedProbe == nullptr) {
        return;
    }
    const ImRect rect = imgui_compat::LastItemRect();
    // An item counts as disabled if ImGui flagged the last item as disabled or if it was drawn
    // inside a disabled scope.
    installedProbe->OnItem(label, imgui_compat::LastItemId(), rect.Min, rect.Max,
                           imgui_compat::LastItemDisabled() || imgui_compat::IsDisabledScope());
}

void ProbeText(std::string_view text, ImVec2 min, ImVec2 max, ImU32 colour) {
    if (installedProbe != nullptr) {
        installedProbe->OnText(text, min, max, colour);
    }
}

void ProbeHighlight(std::string_view symbol, int field) {
    if (installedProbe != nullptr) {
        installedProbe->OnHighlight(symbol, field);
    }
}
