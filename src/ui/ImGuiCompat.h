#pragma once

// The one place where the views bridge the Dear ImGui release Debian ships (1.86) to the
// child-window flags and key queries the views are written against.

#include <imgui.h>
#include <imgui_internal.h>

namespace imgui_compat {

// Child options as later releases spell them; 1.86 takes a border bool plus a window flag.
enum ChildFlags : int {
    ChildFlags_None = 0,
    ChildFlags_Borders = 1 << 0,
    ChildFlags_AlwaysUseWindowPadding = 1 << 1,
};

inline bool BeginChild(const char* id, const ImVec2& size, int childFlags, ImGuiWindowFlags windowFlags) {
    if (childFlags & ChildFlags_AlwaysUseWindowPadding) {
        windowFlags |= ImGuiWindowFlags_AlwaysUseWindowPadding;
    }
    return ImGui::BeginChild(id, size, (childFlags & ChildFlags_Borders) != 0, windowFlags);
}

// Named keys the views and the test harness press; 1.86 reads them through io.KeyMap.
enum class Key { Enter, Escape, Tab, Backspace };

inline ImGuiKey ToImGuiKey(Key key) {
    switch (key) {
    case Key::Enter:
        return ImGuiKey_Enter;
    case Key::Escape:
        return ImGuiKey_Escape;
    case Key::Tab:
        return ImGuiKey_Tab;
    case Key::Backspace:
        return ImGuiKey_Backspace;
    }
    return ImGuiKey_Enter;
}

inline bool IsKeyPressed(Key key) {
    const int index = ImGui::GetKeyIndex(ToImGuiKey(key));
    return index >= 0 && ImGui::IsKeyPressed(index, false);
}

// Writes a key state the way a platform backend of 1.86 does (through the key map).
inline void SetKeyDown(ImGuiIO& io, Key key, bool down) {
    const int index = io.KeyMap[ToImGuiKey(key)];
    if (index >= 0 && index < IM_ARRAYSIZE(io.KeysDown)) {
        io.KeysDown[index] = down;
    }
}

inline ImGuiID LastItemId() {
    return GImGui->LastItemData.ID;
}
inline ImRect LastItemRect() {
    return GImGui->LastItemData.Rect;
}
inline bool LastItemDisabled() {
    return (GImGui->LastItemData.InFlags & ImGuiItemFlags_Disabled) != 0;
}
inline bool IsDisabledScope() {
    return (GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled) != 0;
}
inline void ClearActiveItem() {
    ImGui::ClearActiveID();
}

}  // namespace imgui_compat
