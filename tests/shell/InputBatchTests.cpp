/*
 * Checks how InputBatch splits queued input events into one batch per frame: a pass admits events
 * until one would change the meaning of an event already admitted, and that event waits for the
 * next frame. Each case pairs a recorded sequence with the number of events each pass should
 * admit. The driver loop calls Begin, then Admits on each event in order until one is refused, and
 * records the count. The cases cover key press and release pairs, modifiers held around chords,
 * text typed around clicks and Tab, pointer moves around button changes, and wheel notches.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "shell/InputBatch.h"

namespace {

using Kind = InputBatch::Kind;
using Event = InputBatch::Event;

// Key codes use SDL's scancode numbering and LeftButton uses SDL's button number; Ctrl, Shift and
// Tab also decide the flags that Key sets.
constexpr std::int32_t Return = 40;
constexpr std::int32_t Backspace = 42;
constexpr std::int32_t Tab = 43;
constexpr std::int32_t LetterA = 4;
constexpr std::int32_t LetterB = 5;
constexpr std::int32_t LetterE = 8;
constexpr std::int32_t LetterV = 25;
constexpr std::int32_t F1 = 58;
constexpr std::int32_t F2 = 59;
constexpr std::int32_t Ctrl = 224;
constexpr std::int32_t Shift = 225;
constexpr std::int32_t LeftButton = 1;
// The modifier bits come from InputBatch itself, so test and batch agree on them.
constexpr std::uint8_t WithCtrl = InputBatch::Ctrl;
constexpr std::uint8_t WithShift = InputBatch::Shift;

// Key events as SDL reports them: each with the modifiers held once it happened.
Event Key(Kind kind, std::int32_t code, std::uint8_t modifiers = 0) {
    // The third field is true only for Ctrl and Shift, the fourth only for Tab; events written as
    // {Kind::Text} or {Kind::Motion} leave code, flags and modifiers zero.
    return {kind, code, code == Ctrl || code == Shift, code == Tab, modifiers};
}

// The counts in batches add up to the size of queued, since every event is admitted in some pass.
struct BatchCase {
    const char* name;
    std::vector<Event> queued;
    std::vector<std::size_t> batches;  // how many events each pass reads, in order
};

// Recorded sequences, read as the loop reads them: pass after pass, each until the batch ends.
TEST(InputBatch, AnEventThatWouldChangeTheMeaningOfOneAdmittedWaitsForTheNextFrame) {
    // For "two F-keys at 0 ms" the expected {1, 2, 1} reads as follows: the first pass takes F1's
    // press and refuses its release, the second takes that release and F2's press, and F2's
    // release needs a third pass.
    const std::vector<BatchCase> cases = {
        {"a tap: the release waits for the frame that shows the press",
         {Key(Kind::KeyDown, Return), Key(Kind::KeyUp, Return)},
         {1, 1}},
        {"two F-keys at 0 ms",
         {Key(Kind::KeyDown, F1), Key(Kind::KeyUp, F1), Key(Kind::KeyDown, F2), Key(Kind::KeyUp, F2)},
         {1, 2, 1}},
        {"a press after a release of the same key",
         {Key(Kind::KeyUp, Backspace), Key(Kind::KeyDown, Backspace)},
         {1, 1}},
        {"held-key repeats are no change", {Key(Kind::KeyDown, Backspace), Key(Kind::KeyRepeat, Backspace)}, {2}},
        {"different keys share a frame, up to the second change of the one that typed nothing",
         {Key(Kind::KeyDown, LetterA),
          {Kind::Text},
          Key(Kind::KeyDown, Return),
          Key(Kind::KeyUp, LetterA),
          Key(Kind::KeyUp, Return)},
         {4, 1}},
        {"Return after typing",
         {Key(Kind::KeyDown, LetterA),
          {Kind::Text},
          Key(Kind::KeyUp, LetterA),
          Key(Kind::KeyDown, Return),
          Key(Kind::KeyUp, Return)},
         {4, 1}},
        {"a click: the release waits", {{Kind::ButtonDown, LeftButton}, {Kind::ButtonUp, LeftButton}}, {1, 1}},
        {"a key and a button of the same number are apart", {Key(Kind::KeyDown, 1), {Kind::ButtonDown, 1}}, {2}},
        {"text after a Backspace waits: the frame would type it first",
         {Key(Kind::KeyDown, Backspace), Key(Kind::KeyDown, LetterA), {Kind::Text}},
         {2, 1}},
        {"capitals typed in a row need no frame: Shift changes no typed text",
         {Key(Kind::KeyDown, Shift, WithShift),
          Key(Kind::KeyDown, LetterA, WithShift),
          {Kind::Text},
          Key(Kind::KeyUp, LetterA, WithShift),
          Key(Kind::KeyUp, Shift),
          Key(Kind::KeyDown, Shift, WithShift),
          Key(Kind::KeyDown, Return, WithShift),
          Key(Kind::KeyUp, Return, WithShift)},
         {7, 1}},
        {"xdotool's Ctrl+A: the letter's frame has Ctrl down",
         {Key(Kind::KeyDown, Ctrl, WithCtrl), Key(Kind::KeyDown, LetterA, WithCtrl),
          Key(Kind::KeyUp, LetterA, WithCtrl), Key(Kind::KeyUp, Ctrl)},
         {2, 2}},
        {"Ctrl let go before the letter waits for the letter's frame",
         {Key(Kind::KeyDown, Ctrl, WithCtrl), Key(Kind::KeyDown, LetterA, WithCtrl), Key(Kind::KeyUp, Ctrl),
          Key(Kind::KeyUp, LetterA)},
         {2, 2}},
        {"Ctrl+V right after typing: a frame with Ctrl down would drop the text",
         {Key(Kind::KeyDown, LetterA),
          {Kind::Text},
          Key(Kind::KeyUp, LetterA),
          Key(Kind::KeyDown, Ctrl, WithCtrl),
          Key(Kind::KeyDown, LetterV, WithCtrl),
          Key(Kind::KeyUp, LetterV, WithCtrl),
          Key(Kind::KeyUp, Ctrl)},
         {3, 2, 2}},
        {"Shift+Tab: Shift is let go in the pass after Tab's",
         {Key(Kind::KeyDown, Shift, WithShift), Key(Kind::KeyDown, Tab, WithShift), Key(Kind::KeyUp, Tab, WithShift),
          Key(Kind::KeyUp, Shift)},
         {2, 2}},
        {"Shift let go after a Shift-click waits",
         {Key(Kind::KeyDown, Shift, WithShift), {Kind::ButtonDown, LeftButton}, Key(Kind::KeyUp, Shift)},
         {2, 1}},
        {"wheel notches, then a move away: the notches act where they turned",
         {{Kind::Motion}, {Kind::Wheel}, {Kind::Wheel}, {Kind::Wheel}, {Kind::Motion}},
         {4, 1}},
        {"Ctrl let go after wheel notches waits",
         {Key(Kind::KeyDown, Ctrl, WithCtrl), {Kind::Wheel}, Key(Kind::KeyUp, Ctrl)},
         {2, 1}},
        {"a move after a click waits: the press acts where it happened",
         {{Kind::Motion}, {Kind::ButtonDown, LeftButton}, {Kind::Motion}},
         {2, 1}},
        {"a move after a release waits", {{Kind::ButtonUp, LeftButton}, {Kind::Motion}}, {1, 1}},
        {"a release after moves waits for the frame that drags with them",
         {{Kind::Motion}, {Kind::Motion}, {Kind::ButtonUp, LeftButton}},
         {2, 1}},
        {"a drag",
         {{Kind::ButtonDown, LeftButton}, {Kind::Motion}, {Kind::Motion}, {Kind::Motion}, {Kind::ButtonUp, LeftButton}},
         {1, 3, 1}},
        {"a person's double-click, then typing",
         {{Kind::ButtonDown, LeftButton},
          {Kind::ButtonUp, LeftButton},
          {Kind::ButtonDown, LeftButton},
          {Kind::ButtonUp, LeftButton},
          Key(Kind::KeyDown, LetterB),
          {Kind::Text},
          Key(Kind::KeyUp, LetterB),
          Key(Kind::KeyDown, LetterE),
          {Kind::Text},
          Key(Kind::KeyUp, LetterE)},
         {1, 1, 1, 2, 5}},
        {"a click after text waits: the text belongs to the field it was typed in",
         {Key(Kind::KeyDown, LetterA), {Kind::Text}, Key(Kind::KeyUp, LetterA), {Kind::ButtonDown, LeftButton}},
         {3, 1}},
        {"text after a click waits for the frame in which the clicked field has the caret",
         {{Kind::ButtonDown, LeftButton}, Key(Kind::KeyDown, LetterA), {Kind::Text}},
         {2, 1}},
        {"text after Tab waits for the frame in which the next field has the focus",
         {Key(Kind::KeyDown, Tab), Key(Kind::KeyDown, LetterA), {Kind::Text}},
         {1, 0, 2}},
        {"Tab's release is read in the held pass: a key left down over a slow frame repeats",
         {Key(Kind::KeyDown, Tab), Key(Kind::KeyUp, Tab), Key(Kind::KeyDown, LetterA), {Kind::Text}},
         {1, 1, 2}},
        {"typed text and other events pass", {{Kind::Text}, {Kind::Other}, {Kind::Text}, {Kind::Other}}, {4}},
        {"a key that typed acts through its text: typing the same letter twice needs no frame",
         {Key(Kind::KeyDown, LetterA),
          {Kind::Text},
          Key(Kind::KeyUp, LetterA),
          Key(Kind::KeyDown, LetterA),
          {Kind::Text},
          Key(Kind::KeyUp, LetterA)},
         {6}},
        {"a press of that key without text (Ctrl+A) is shown before its release",
         {Key(Kind::KeyDown, LetterA),
          {Kind::Text},
          Key(Kind::KeyUp, LetterA),
          Key(Kind::KeyDown, LetterA),
          Key(Kind::KeyUp, LetterA)},
         {4, 1}},
    };
    // Each case starts on a fresh InputBatch, so no held key or pending text carries over between
    // cases.
    for (const BatchCase& test : cases) {
        SCOPED_TRACE(test.name);
        InputBatch batch;
        std::vector<std::size_t> batches;
        std::size_t read = 0;
        // A pass that reads nothing is only right while Tab holds the input back.
        while (read < test.queued.size() && batches.size() <= test.queued.size() + 1) {
            // Begin opens a pass, as the program's loop does once per frame.
            batch.Begin();
            std::size_t admitted = 0;
            // A refused event is not consumed: it is the first one offered in the next pass.
            while (read < test.queued.size() && batch.Admits(test.queued[read])) {
                ++read;
                ++admitted;
            }
            // Empty passes are recorded too, which is why the Tab case expects {1, 0, 2}.
            batches.push_back(admitted);
        }
        // Comparing the whole vector checks both where each batch ends and how many passes there
        // were.
        EXPECT_EQ(batches, test.batches);
    }
}

}  // namespace
