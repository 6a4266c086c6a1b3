/*
 * Keeps typed broker secrets from lingering in memory. Dear ImGui's allocations get a size header
 * so each block it frees is zeroed first, its text buffers are grown ahead so edits do not leave
 * reallocated copies, and the wipe functions zero the edit state, undo records, character queue
 * and clipboard copies tied to the recorded secret field ids. Three file-level values are shared:
 * the block observer, the largest reserved text size and the program's clipboard wipe hook. The
 * allocator must be installed before the first context exists, because WipingFree reads the header
 * only WipingAllocate writes.
 */
#include "ui/SecretFieldHygiene.h"

#include <imgui_internal.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "ui/MainWindowViewState.h"

using vantora::broker::sensitive::SecureZero;

namespace {

// Each block carries its size in a header, so a free knows how much to zero.
constexpr std::size_t BlockHeader = 16;

// Read on every allocation and free; null means nobody is told.
std::atomic<ImGuiBlockObserver*> blockObserver{nullptr};
// Only grows: the largest size asked for so far, reapplied after WipeActiveSecretInput frees the
// edit buffers.
std::size_t reservedTextSize = 0;
ClipboardCopyWipe clipboardCopyWipe = nullptr;  // UI thread only

void WipeClipboardCopies(ImGuiContext& context) {
    // The whole capacity is zeroed, not just the size, since bytes of an earlier, longer paste can
    // sit past the current size; clear() then releases the buffer.
    ImVector<char>& data = context.ClipboardHandlerData;
    if (data.Data != nullptr) {
        SecureZero(data.Data, static_cast<std::size_t>(data.Capacity));
    }
    data.clear();
    if (clipboardCopyWipe != nullptr) {
        clipboardCopyWipe();
    }
}

void* WipingAllocate(std::size_t size, void* /*userData*/) {
    // A 16-byte offset keeps the returned block at malloc's alignment for alignments up to 16; the
    // size sits in the first bytes of that header.
    auto* base = static_cast<unsigned char*>(std::malloc(size + BlockHeader));
    if (base == nullptr) {
        return nullptr;
    }
    std::memcpy(base, &size, sizeof(size));
    void* block = base + BlockHeader;
    if (ImGuiBlockObserver* observer = blockObserver.load()) {
        observer->OnAllocated(block, size);
    }
    return block;
}

void WipingFree(void* block, void* /*userData*/) {
    if (block == nullptr) {
        return;
    }
    auto* base = static_cast<unsigned char*>(block) - BlockHeader;
    std::size_t size = 0;
    std::memcpy(&size, base, sizeof(size));
    // The block is zeroed before the observer runs, so it sees only zeros; the header is zeroed
    // last, just before free.
    SecureZero(block, size);
    if (ImGuiBlockObserver* observer = blockObserver.load()) {
        observer->OnReleasing(block, size);
    }
    SecureZero(base, BlockHeader);
    std::free(base);
}

template <typename T>
void WipeVector(ImVector<T>& vector) {
    if (vector.Data != nullptr) {
        SecureZero(vector.Data, static_cast<std::size_t>(vector.Capacity) * sizeof(T));
    }
    vector.clear();
}

// Zeroes the elements from `from` up to the capacity.
template <typename T>
void ZeroTail(ImVector<T>& vector, int from) {
    // Clamping makes a negative or past-capacity start harmless. Example: text of length 5 with
    // from = 6 keeps elements 0-5 (text and terminator) and zeroes 6 up to Capacity.
    from = std::clamp(from, 0, vector.Capacity);
    if (vector.Data != nullptr && from < vector.Capacity) {
        SecureZero(vector.Data + from, static_cast<std::size_t>(vector.Capacity - from) * sizeof(T));
    }
}

template <typename T>
void Grow(ImVector<T>& vector, int size) {
    // Never shrinks, so a buffer reserved for a longer secret keeps its size.
    if (vector.Capacity < size) {
        vector.reserve(size);
    }
}

void ReserveTextBuffers(ImGuiContext& context, std::size_t size) {
    // One more than the byte size for the terminator; the UTF-16 buffer gets the same count since
    // its units never outnumber UTF-8 bytes.
    const int n = static_cast<int>(size + 1);
    ImGuiInputTextState& state = context.InputTextState;
    Grow(state.TextW, n);
    Grow(state.TextA, n);
    Grow(state.InitialTextA, n);
    Grow(context.IO.InputQueueCharacters, n);
}

// Undo and redo hold nothing afterwards.
void WipeUndoRecords(ImGuiInputTextState& state) {
    auto& undo = state.Stb.undostate;
    SecureZero(undo.undo_rec, sizeof(undo.undo_rec));
    SecureZero(undo.undo_char, sizeof(undo.undo_char));
    undo.undo_point = 0;
    undo.undo_char_point = 0;
    // In stb_textedit the redo stack grows down from the end of the arrays, so these values mark
    // it empty just as the zero points mark undo empty.
    undo.redo_point = STB_TEXTEDIT_UNDOSTATECOUNT;
    undo.redo_char_point = STB_TEXTEDIT_UNDOCHARCOUNT;
}

bool Contains(std::span<const ImGuiID> ids, ImGuiID id) {
    // Id 0 never matches, so cleared slots and an idle edit state count as no secret field.
    return id != 0 && std::find(ids.begin(), ids.end(), id) != ids.end();
}

void ForgetIds(MainWindowView::Implementation& view, std::size_t first) {
    // Slots 0-1 hold the Alpaca field ids and 2-3 the Schwab ones, matching the spans the form
    // wipes pass.
    view.secretFieldIds[first] = 0;
    view.secretFieldIds[first + 1] = 0;
}

}  // namespace

void InstallWipingImGuiAllocator() {
    ImGui::SetAllocatorFunctions(WipingAllocate, WipingFree, nullptr);
}

void SetClipboardCopyWipe(ClipboardCopyWipe wipe) {
    clipboardCopyWipe = wipe;
}

void SetImGuiBlockObserver(ImGuiBlockObserver* observer) {
    blockObserver.store(observer);
}

void ReserveImGuiTextBuffers(std::size_t size) {
    ImGuiContext* context = ImGui::GetCurrentContext();
    if (context == nullptr) {
        return;
    }
    // Keeping the maximum means a smaller later request cannot lower what WipeActiveSecretInput
    // re-reserves.
    reservedTextSize = std::max(reservedTextSize, size);
    ReserveTextBuffers(*context, reservedTextSize);
}

void WipeQueuedTextEvents() {
    ImGuiContext* context = ImGui::GetCurrentContext();
    if (context == nullptr) {
        return;
    }
    // The queue was read by the field drawn just now; what it held, and what earlier frames left
    // behind its size, goes.
    ImVector<ImWchar>& queue = context->IO.InputQueueCharacters;
    ZeroTail(queue, 0);
    // resize(0) keeps the zeroed buffer allocated, unlike the clear() used by the full wipes.
    queue.resize(0);
    WipeClipboardCopies(*context);
}

void WipeInputUndoState(ImGuiID id) {
    ImGuiContext* context = ImGui::GetCurrentContext();
    if (context == nullptr || id == 0 || context->InputTextState.ID != id) {
        return;
    }
    ImGuiInputTextState& state = context->InputTextState;
    WipeUndoRecords(state);
    // Only bytes past the current text and its terminator are zeroed, so the field keeps working
    // while leftovers of longer earlier text go.
    ZeroTail(state.TextW, state.CurLenW + 1);
    ZeroTail(state.TextA, state.CurLenA + 1);
    ZeroTail(state.InitialTextA, state.InitialTextA.Size);
    WipeQueuedTextEvents();
}

void WipeActiveSecretInput(std::span<const ImGuiID> ids) {
    ImGuiContext* context = ImGui::GetCurrentContext();
    if (context == nullptr) {
        return;
    }
    ImGuiInputTextState& state = context->InputTextState;
    if (!Contains(ids, state.ID)) {
        return;
    }
    // Editing ends first so the field does not go on using buffers that are about to be freed.
    if (context->ActiveId == state.ID) {
        ImGui::ClearActiveID();
    }
    WipeVector(state.TextW);
    WipeVector(state.TextA);
    WipeVector(state.InitialTextA);
    // The whole stb state goes, cursor and undo included; ID 0 then marks the edit state as owned
    // by no item.
    SecureZero(&state.Stb, sizeof(state.Stb));
    state.ID = 0;
    state.CurLenW = state.CurLenA = 0;
    state.TextAIsValid = false;
    WipeVector(context->IO.InputQueueCharacters);
    WipeClipboardCopies(*context);
    // clear() inside WipeVector released the buffers, so they are grown again to avoid
    // reallocation during the next secret edit.
    if (reservedTextSize > 0) {
        ReserveTextBuffers(*context, reservedTextSize);
    }
}

void WipeAlpacaForm(MainWindowView::Implementation& view) {
    SecureZero(view.alpacaKeyIdBuffer.data(), view.alpacaKeyIdBuffer.size());
    SecureZero(view.alpacaSecretBuffer.data(), view.alpacaSecretBuffer.size());
    // An unsaved feed choice reverts to the saved one.
    view.alpacaFormFeed = view.alpacaSavedFeed;
    WipeActiveSecretInput(std::span<const ImGuiID>(view.secretFieldIds.data(), 2));
    ForgetIds(view, 0);
    if (ImGuiContext* context = ImGui::GetCurrentContext()) {
        WipeClipboardCopies(*context);  // a paste into the form, whoever holds the edit state now
    }
}

void WipeSchwabForm(MainWindowView::Implementation& view) {
    SecureZero(view.schwabAppKeyBuffer.data(), view.schwabAppKeyBuffer.size());
    SecureZero(view.schwabAppSecretBuffer.data(), view.schwabAppSecretBuffer.size());
    WipeActiveSecretInput(std::span<const ImGuiID>(view.secretFieldIds.data() + 2, 2));
    ForgetIds(view, 2);
    if (ImGuiContext* context = ImGui::GetCurrentContext()) {
        WipeClipboardCopies(*context);
    }
}

void WipeEditStateLeftBySecret(MainWindowView::Implementation& view) {
    ImGuiContext* context = ImGui::GetCurrentContext();
    if (context == nullptr) {
        return;
    }
    ImGuiInputTextState& state = context->InputTextState;
    // editStateSecretOwner is the secret field that held the state last frame; any other id now, 0
    // included, means the state left it.
    if (view.editStateSecretOwner != 0 && state.ID != view.editStateSecretOwner) {
        // The new item reused the buffers: only its own text and terminator stay. A read-only
        // item never writes the UTF-8 copy, so all of that goes.
        WipeUndoRecords(state);
        ZeroTail(state.TextW, state.ID != 0 ? state.CurLenW + 1 : 0);
        // With no owner or an invalid UTF-8 copy, nothing in that buffer is kept.
        ZeroTail(state.TextA, state.ID != 0 && state.TextAIsValid ? state.CurLenA + 1 : 0);
        ZeroTail(state.InitialTextA, state.ID != 0 ? state.InitialTextA.Size : 0);
        WipeQueuedTextEvents();
    }
    const std::span<const ImGuiID> ids(view.secretFieldIds.data(), view.secretFieldIds.size());
    // Recorded for the next frame's check; a non-secret owner resets it to 0.
    view.editStateSecretOwner = Contains(ids, state.ID) ? state.ID : 0;
}

void RefreshIbkrForm(MainWindowView::Implementation& view) {
    view.ibkrHostBuffer.fill('\0');
    const std::string& host = view.settings.ibkrConnection.host;
    // The fill comes first and at most size - 1 bytes are copied, so the buffer stays terminated;
    // a longer host is cut.
    std::memcpy(view.ibkrHostBuffer.data(), host.data(), std::min(host.size(), view.ibkrHostBuffer.size() - 1));
    view.ibkrPort = view.settings.ibkrConnection.port;
    view.ibkrClientId = view.settings.ibkrConnection.clientId;
}

void WipeFormBuffers(MainWindowView::Implementation& view) {
    SecureZero(view.alpacaKeyIdBuffer.data(), view.alpacaKeyIdBuffer.size());
    SecureZero(view.alpacaSecretBuffer.data(), view.alpacaSecretBuffer.size());
    SecureZero(view.schwabAppKeyBuffer.data(), view.schwabAppKeyBuffer.size());
    SecureZero(view.schwabAppSecretBuffer.data(), view.schwabAppSecretBuffer.size());
}

void WipeSecretForms(MainWindowView& mainView) {
    auto& view = mainView.State();
    WipeAlpacaForm(view);
    WipeSchwabForm(view);
    RefreshIbkrForm(view);
    // Queued broker changes not yet taken are dropped along with the form contents.
    view.pending.alpaca.reset();
    view.pending.ibkr.reset();
    view.pending.schwab.reset();
}
