/*
 * Drives Dear ImGui frames with no window or renderer, so view tests can feed input and read back
 * what was drawn. The constructor creates and selects a context, builds the font atlas and
 * registers the harness as the view probe. The destructor unregisters it before destroying the
 * context. Each RunFrame clears the items, texts and highlights that the probe callbacks OnItem,
 * OnText and OnHighlight fill during draw, so queries such as Item, FindText and TextsWithin see
 * only the last frame. Click, Type, PressKey and Wheel set input on the IO and run the frames that
 * let ImGui see a hover, a press and a release in turn.
 */
#include "support/ImGuiHarness.h"

#include <stdexcept>

#include "platform/linux/window/FontsFontconfig.h"

ImGuiHarness::ImGuiHarness(ImVec2 displaySize, float fontScale) {
    context_ = ImGui::CreateContext();
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    // With no ini or log file, runs write nothing to disk and keep no saved window layout from one
    // test to the next.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.DisplaySize = displaySize;
    // A fixed 60 Hz step makes time-based behaviour the same on every run.
    io.DeltaTime = 1.0f / 60.0f;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    // Maps each key index to itself, so a key set down by index resolves to the same key.
    for (int key = 0; key < ImGuiKey_COUNT; ++key) {
        io.KeyMap[key] = key;
    }
    const auto files = LocateOpenSansFonts();
    // The context is destroyed here because a destructor never runs for an object whose
    // constructor throws.
    if (!files || !fonts_.Build(*io.Fonts, *files, fontScale)) {
        ImGui::DestroyContext(context_);
        throw std::runtime_error("Open Sans could not be loaded for the view tests");
    }
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    // The pixels are fetched only so the atlas gets built; a texture id is set because no renderer
    // sets one.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(1)));
    SetViewProbe(this);
}

ImGuiHarness::~ImGuiHarness() {
    // Unregistered first, so no view reports to a harness that is being destroyed.
    SetViewProbe(nullptr);
    ImGui::DestroyContext(context_);
}

void ImGuiHarness::SetDisplaySize(ImVec2 size) {
    ImGui::GetIO().DisplaySize = size;
}

void ImGuiHarness::RunFrame(const DrawFunction& draw) {
    // The records hold one frame only; the probe callbacks refill them while draw runs.
    items_.clear();
    texts_.clear();
    highlights_.clear();
    ImGui::NewFrame();
    draw();
    ImGui::Render();
    ImGuiIO& io = ImGui::GetIO();
    // Wheel and typed characters are one-shot input; clearing them after Render keeps the next
    // frame from seeing them again. Mouse position and buttons persist until changed.
    io.MouseWheel = 0.0f;
    io.InputQueueCharacters.resize(0);
}

void ImGuiHarness::RunFrames(int count, const DrawFunction& draw) {
    for (int i = 0; i < count; ++i) {
        RunFrame(draw);
    }
}

void ImGuiHarness::MoveMouse(ImVec2 position) {
    ImGui::GetIO().MousePos = position;
}
void ImGuiHarness::SetMouseDown(bool down) {
    ImGui::GetIO().MouseDown[0] = down;
}

bool ImGuiHarness::Click(std::string_view label, const DrawFunction& draw) {
    // Looks in the last frame's records; if the item is absent, for example when no frame has run
    // yet, one frame is drawn and the lookup is repeated.
    auto item = Item(label);
    if (!item) {
        RunFrame(draw);
        item = Item(label);
    }
    if (!item || item->disabled) {
        return false;
    }
    // A hover frame comes first, then press and release in separate frames, because a button needs
    // to see each of these steps in its own frame.
    MoveMouse(item->Centre());
    RunFrame(draw);
    SetMouseDown(true);
    RunFrame(draw);
    SetMouseDown(false);
    RunFrame(draw);
    return true;
}

bool ImGuiHarness::Type(std::string_view label, std::string_view text, const DrawFunction& draw) {
    if (!Click(label, draw)) {
        return false;
    }
    // All characters are queued before a single frame, so the field gets them as one batch. Bytes
    // go through unsigned char so values above 127 do not turn into negative code points.
    for (const char c : text) {
        ImGui::GetIO().AddInputCharacter(static_cast<unsigned char>(c));
    }
    RunFrame(draw);
    return true;
}

void ImGuiHarness::PressKey(imgui_compat::Key key, const DrawFunction& draw) {
    imgui_compat::SetKeyDown(ImGui::GetIO(), key, true);
    RunFrame(draw);
    imgui_compat::SetKeyDown(ImGui::GetIO(), key, false);
    RunFrame(draw);
}

// Unlike Click, this does not run an extra frame when the item is missing; it returns false at
// once.
bool ImGuiHarness::Wheel(std::string_view label, float steps, const DrawFunction& draw) {
    auto item = Item(label);
    if (!item) {
        return false;
    }
    // The hover frame lets the item under the mouse take the wheel before the steps are set;
    // RunFrame clears the wheel after the next frame.
    MoveMouse(item->Centre());
    RunFrame(draw);
    ImGui::GetIO().MouseWheel = steps;
    RunFrame(draw);
    return true;
}

std::optional<ImGuiHarness::ItemRecord> ImGuiHarness::Item(std::string_view label) const {
    // Searches from the end, so when two items share a label the one drawn last wins.
    for (auto it = items_.rbegin(); it != items_.rend(); ++it) {
        if (it->label == label) {
            return *it;
        }
    }
    return std::nullopt;
}

bool ImGuiHarness::HasText(std::string_view text) const {
    return FindText(text).has_value();
}

std::optional<ImGuiHarness::TextRecord> ImGuiHarness::FindText(std::string_view text) const {
    // Returns the first exact match in drawing order.
    for (const auto& record : texts_) {
        if (record.text == text) {
            return record;
        }
    }
    return std::nullopt;
}

std::vector<ImGuiHarness::TextRecord> ImGuiHarness::TextsWithin(ImVec2 min, ImVec2 max) const {
    std::vector<TextRecord> found;
    for (const auto& record : texts_) {
        // The test is half-open and uses only the top-left corner: a text starting exactly at max
        // is outside, and a text inside may still extend past max.
        if (record.min.x >= min.x && record.min.y >= min.y && record.min.x < max.x && record.min.y < max.y) {
            found.push_back(record);
        }
    }
    return found;
}

std::vector<ImDrawCallback> ImGuiHarness::Callbacks() const {
    std::vector<ImDrawCallback> callbacks;
    // Before any frame has rendered there is no draw data, and the list comes back empty.
    const ImDrawData* data = ImGui::GetDrawData();
    if (data == nullptr) {
        return callbacks;
    }
    for (int list = 0; list < data->CmdListsCount; ++list) {
        for (const ImDrawCmd& command : data->CmdLists[list]->CmdBuffer) {
            if (command.UserCallback != nullptr) {
                callbacks.push_back(command.UserCallback);
            }
        }
    }
    return callbacks;
}

void ImGuiHarness::OnItem(std::string_view label, ImGuiID id, ImVec2 min, ImVec2 max, bool disabled) {
    items_.push_back(ItemRecord{std::string(label), id, min, max, disabled});
}

void ImGuiHarness::OnText(std::string_view text, ImVec2 min, ImVec2 max, ImU32 colour) {
    texts_.push_back(TextRecord{std::string(text), min, max, colour});
}

void ImGuiHarness::OnHighlight(std::string_view symbol, int field) {
    highlights_.emplace_back(std::string(symbol), field);
}
