// Checks the Kokoro text of spelled symbols through espeak-ng's own phonemiser, the one the
// sherpa-onnx runtime phonemises English with (voice en-us).
#include <espeak-ng/speak_lib.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "speech/NumberWords.h"

namespace vantora::speech {
namespace {

constexpr int IpaPhonemes = 0x02;

class EspeakPhonemes : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_GT(espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, 0), 0);
        ASSERT_EQ(espeak_SetVoiceByName("en-us"), EE_OK);
    }
    static void TearDownTestSuite() { espeak_Terminate(); }

    // The phonemes of each word, stress marks left out (a letter in a row is stressed differently).
    static std::vector<std::string> Words(const std::string& text) {
        std::string phonemes;
        const void* position = text.c_str();
        while (position != nullptr) {
            if (const char* clause = espeak_TextToPhonemes(&position, espeakCHARS_UTF8, IpaPhonemes)) {
                phonemes.append(clause).push_back(' ');
            }
        }
        for (const std::string_view stress : {"\xCB\x88", "\xCB\x8C"}) {  // U+02C8, U+02CC
            for (std::size_t at; (at = phonemes.find(stress)) != std::string::npos;) {
                phonemes.erase(at, stress.size());
            }
        }
        std::vector<std::string> words;
        std::istringstream stream(phonemes);
        for (std::string word; stream >> word;) {
            words.push_back(word);
        }
        return words;
    }
};

TEST_F(EspeakPhonemes, EveryLetterOfASpelledSymbolIsReadAsItsName) {
    // Without the rewrite espeak-ng reads "A A P L" as "ɐ ɐ piː ɛl".
    EXPECT_EQ(Words(NormalizeKokoroText("A A P L")), (std::vector<std::string>{"eɪ", "eɪ", "piː", "ɛl"}));
    EXPECT_EQ(Words(NormalizeKokoroText("A M D")), (std::vector<std::string>{"eɪ", "ɛm", "diː"}));
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        const std::string alone(1, letter);
        const std::vector<std::string> name = Words(alone);
        ASSERT_EQ(name.size(), 1u) << letter;
        // First, inside and last in a symbol, and before the next phrase of the same group. (espeak-ng
        // skips a fourth repetition of one letter, so another letter stands between.)
        const std::string symbol = alone + " " + alone + (letter == 'M' ? " K " : " M ") + alone + ", Last 5";
        const std::vector<std::string> words = Words(NormalizeKokoroText(symbol));
        ASSERT_GE(words.size(), 4u) << symbol;
        EXPECT_EQ(words[0], name[0]) << symbol;
        EXPECT_EQ(words[1], name[0]) << symbol;
        EXPECT_EQ(words[3], name[0]) << symbol;
    }
}

}  // namespace
}  // namespace vantora::speech
