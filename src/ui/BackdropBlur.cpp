/*
 * ImGui draw callback that runs the blur and records a failure; after one failure it skips
 * blurring.
 */
#include "ui/BackdropBlur.h"

#include <imgui.h>

void BackdropBlurCallback(const ImDrawList* /*drawList*/, const ImDrawCmd* command) {
    auto* blur = command != nullptr ? static_cast<BackdropBlur*>(command->UserCallbackData) : nullptr;
    if (blur != nullptr && !blur->Failed() && !blur->ApplyBackdropBlur()) {
        blur->SetFailed();
    }
}
