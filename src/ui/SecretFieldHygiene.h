#pragma once

#include <imgui.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <span>

#include "broker/SensitiveString.h"
#include "ui/MainWindowView.h"

// Every copy of a typed secret lives in storage the program zeroes: the view's fixed buffers, and
// the buffers Dear ImGui 1.86 keeps of the field being edited (its UTF-16 edit buffer, its UTF-8
// copies, the undo records, the typed-character queue and the clipboard copy). The wipes act only
// on the recorded secret field ids, run on the UI thread and do nothing without a context.

// The text up to the first zero byte goes to `destination`; then the whole buffer is zeroed.
template <std::size_t N>
void TakeBufferText(std::array<char, N>& buffer, vantora::broker::sensitive::SensitiveString& destination) {
    destination.assign(std::string_view(buffer.data(), strnlen(buffer.data(), N)));
    vantora::broker::sensitive::SecureZero(buffer.data(), N);
}

template <std::size_t N>
bool BufferHoldsText(const std::array<char, N>& buffer) {
    return buffer[0] != '\0';
}

// Grows Dear ImGui's text buffers so that editing a field of `size` bytes never reallocates them.
void ReserveImGuiTextBuffers(std::size_t size);
// After a secret field was drawn: drops its undo history and the bytes behind its text.
void WipeInputUndoState(ImGuiID id);
// Zeroes the typed-character queue and the clipboard copy.
void WipeQueuedTextEvents();
// When one of `ids` owns the edit state: ends its editing and wipes every buffer of it.
void WipeActiveSecretInput(std::span<const ImGuiID> ids);
// After each frame: when the edit state passed from a secret field to any other item, the bytes
// of the secret left behind the new item's text and in the undo records are zeroed (the form
// wipes no longer see them once the state belongs to another id).
void WipeEditStateLeftBySecret(MainWindowView::Implementation& view);

// The program's own copy of the last text read from the clipboard, zeroed with Dear ImGui's by the
// wipes (the shell installs it with its clipboard functions); null: none.
using ClipboardCopyWipe = void (*)();
void SetClipboardCopyWipe(ClipboardCopyWipe wipe);

void WipeAlpacaForm(MainWindowView::Implementation& view);
void WipeSchwabForm(MainWindowView::Implementation& view);
void RefreshIbkrForm(MainWindowView::Implementation& view);
// Zeroes the four secret buffers (the view's destruction).
void WipeFormBuffers(MainWindowView::Implementation& view);

// Dear ImGui's allocations go through functions that zero each block before freeing it, so no
// copy of a secret survives in freed memory. Install before the first context is created.
void InstallWipingImGuiAllocator();

// Sees Dear ImGui's blocks as they come and go (tests scan them); UI thread only.
class ImGuiBlockObserver {
public:
    virtual ~ImGuiBlockObserver() = default;
    virtual void OnAllocated(void* block, std::size_t size) = 0;
    // The block has just been zeroed and is about to be freed.
    virtual void OnReleasing(void* block, std::size_t size) = 0;
};
void SetImGuiBlockObserver(ImGuiBlockObserver* observer);
