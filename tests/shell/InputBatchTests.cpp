#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/InputBatch.h"

namespace {

using Kind = InputBatch::Kind;

constexpr std::int32_t Return = 40;
constexpr std::int32_t Backspace = 42;
constexpr std::int32_t Tab = 43;
constexpr std::int32_t LetterA = 4;
constexpr std::int32_t Shift = 225;
constexpr std::int32_t LeftButton = 1;

struct BatchCase {
    const char* name;
    std::vector<InputBatch::Event> queued;
    std::size_t admitted;  // how many of them the first batch reads
    int heldReads = -1;    // from 0: the next pass holds presses and text back, and reads this many
};

TEST(InputBatch, EachKeyAndButtonChangesOnceAndTextKeepsItsPlaceBeforeAFrame) {
    const std::vector<BatchCase> cases = {
        {"a tap: the release waits for the frame that shows the press",
         {{Kind::KeyDown, Return}, {Kind::KeyUp, Return}},
         1},
        {"a press after a release of the same key", {{Kind::KeyUp, Backspace}, {Kind::KeyDown, Backspace}}, 1},
        {"held-key repeats are no change", {{Kind::KeyDown, Backspace}, {Kind::KeyRepeat, Backspace}}, 2},
        {"different keys share a frame, up to the second change of the one that typed nothing",
         {{Kind::KeyDown, LetterA},
          {Kind::Text},
          {Kind::KeyDown, Return},
          {Kind::KeyUp, LetterA},
          {Kind::KeyUp, Return}},
         4},
        {"a click: the release waits", {{Kind::ButtonDown, LeftButton}, {Kind::ButtonUp, LeftButton}}, 1},
        {"a key and a button of the same number are apart", {{Kind::KeyDown, 1}, {Kind::ButtonDown, 1}}, 2},
        {"text after a Backspace waits: the frame would type it first",
         {{Kind::KeyDown, Backspace}, {Kind::KeyDown, LetterA}, {Kind::Text}},
         2},
        {"capitals typed in a row need no frame: Shift passes",
         {{Kind::KeyDown, Shift, true},
          {Kind::KeyDown, LetterA},
          {Kind::Text},
          {Kind::KeyUp, LetterA},
          {Kind::KeyUp, Shift, true},
          {Kind::KeyDown, Shift, true},
          {Kind::KeyDown, Return},
          {Kind::KeyUp, Return}},
         7},
        {"a move after a click waits: the press acts where it happened",
         {{Kind::Motion}, {Kind::ButtonDown, LeftButton}, {Kind::Motion}},
         2},
        {"a move after a release waits", {{Kind::ButtonUp, LeftButton}, {Kind::Motion}}, 1},
        {"a release after moves waits for the frame that drags with them",
         {{Kind::Motion}, {Kind::Motion}, {Kind::ButtonUp, LeftButton}},
         2},
        {"a click after text waits: the text belongs to the field it was typed in",
         {{Kind::KeyDown, LetterA}, {Kind::Text}, {Kind::KeyUp, LetterA}, {Kind::ButtonDown, LeftButton}},
         3},
        {"text after a click waits for the frame in which the clicked field has the caret",
         {{Kind::ButtonDown, LeftButton}, {Kind::KeyDown, LetterA}, {Kind::Text}},
         2},
        {"text after Tab waits for the frame in which the next field has the focus",
         {{Kind::KeyDown, Tab, false, true}, {Kind::KeyDown, LetterA}, {Kind::Text}},
         1,
         0},
        {"Tab's release is read in the held pass: a key left down over a slow frame repeats",
         {{Kind::KeyDown, Tab, false, true}, {Kind::KeyUp, Tab}, {Kind::KeyDown, LetterA}, {Kind::Text}},
         1,
         1},
        {"typed text and other events pass", {{Kind::Text}, {Kind::Other}, {Kind::Text}, {Kind::Other}}, 4},
        {"a key that typed acts through its text: typing the same letter twice needs no frame",
         {{Kind::KeyDown, LetterA},
          {Kind::Text},
          {Kind::KeyUp, LetterA},
          {Kind::KeyDown, LetterA},
          {Kind::Text},
          {Kind::KeyUp, LetterA}},
         6},
        {"a press of that key without text (Ctrl+A) is shown before its release",
         {{Kind::KeyDown, LetterA},
          {Kind::Text},
          {Kind::KeyUp, LetterA},
          {Kind::KeyDown, LetterA},
          {Kind::KeyUp, LetterA}},
         4},
    };
    for (const BatchCase& test : cases) {
        SCOPED_TRACE(test.name);
        InputBatch batch;
        batch.Begin();
        std::size_t admitted = 0;
        while (admitted < test.queued.size() && batch.Admits(test.queued[admitted])) {
            ++admitted;
        }
        EXPECT_EQ(admitted, test.admitted);
        if (test.heldReads >= 0) {
            batch.Begin();
            EXPECT_TRUE(batch.Holding());
            for (int read = 0; read < test.heldReads; ++read) {
                EXPECT_TRUE(batch.Admits(test.queued[admitted++]));
            }
            EXPECT_FALSE(batch.Admits(test.queued[admitted]));
        }
        // After the frame, the event the batch stopped before is read first.
        if (admitted < test.queued.size()) {
            batch.Begin();
            EXPECT_FALSE(batch.Holding());
            EXPECT_TRUE(batch.Admits(test.queued[admitted]));
        }
    }
}

}  // namespace
