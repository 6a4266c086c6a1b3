#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>

#include "broker/SensitiveString.h"

namespace vantora::broker::sensitive {
namespace {

// Looks at every block before it is freed: a block handed back with any non-zero byte left a secret behind.
struct ReleaseLog {
    int released = 0;
    int releasedDirty = 0;
};
ReleaseLog releaseLog;

template <typename T>
struct InspectingAllocator {
    using value_type = T;
    InspectingAllocator() = default;
    template <typename U>
    InspectingAllocator(const InspectingAllocator<U>&) {}
    T* allocate(std::size_t count) { return std::allocator<T>().allocate(count); }
    void deallocate(T* block, std::size_t count) {
        ++releaseLog.released;
        if (!std::all_of(block, block + count, [](T value) { return value == T(); })) {
            ++releaseLog.releasedDirty;
        }
        std::allocator<T>().deallocate(block, count);
    }
    friend bool operator==(const InspectingAllocator&, const InspectingAllocator&) { return true; }
};

using InspectedString = BasicSensitiveString<char, InspectingAllocator<char>>;

class SensitiveStringTest : public testing::Test {
protected:
    void SetUp() override { releaseLog = {}; }
};

TEST_F(SensitiveStringTest, ClearZeroesTheWholeBlockAndKeepsIt) {
    SensitiveString secret(std::string(40, 'k'));
    const std::size_t capacity = secret.capacity();
    const char* block = secret.data();
    secret.Clear();
    EXPECT_TRUE(secret.empty());
    EXPECT_EQ(secret.capacity(), capacity);
    EXPECT_EQ(secret.data(), block);
    EXPECT_TRUE(std::all_of(block, block + capacity + 1, [](char c) { return c == 0; }));
    secret += "new";
    EXPECT_EQ(secret, "new");
    EXPECT_EQ(secret.data(), block);
}

TEST_F(SensitiveStringTest, EveryReleasedBlockIsZeroed) {
    {
        InspectedString grown("abc");
        for (int round = 0; round < 10; ++round) {
            grown += "secret-part-";  // several growths, each frees an old block
        }
        InspectedString moved(std::move(grown));
        InspectedString target("old value that is replaced");
        target = std::move(moved);
        InspectedString copy(target);
        copy = InspectedString(std::string(500, 'x'));  // copy's block is freed on the way
        copy.Reset();
        EXPECT_TRUE(copy.empty());
        EXPECT_EQ(copy.capacity(), 0u);
        copy = "usable again";
        EXPECT_EQ(copy, "usable again");
    }
    EXPECT_GE(releaseLog.released, 8);
    EXPECT_EQ(releaseLog.releasedDirty, 0);
}

TEST_F(SensitiveStringTest, MovedFromAndResetStringsHoldNothing) {
    SensitiveString source("token");
    SensitiveString target(std::move(source));
    EXPECT_EQ(target, "token");
    EXPECT_TRUE(source.empty());  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(source.capacity(), 0u);
    EXPECT_STREQ(source.c_str(), "");

    // Reset leaves nothing of the secret in the object itself: no pointer, no length, no capacity.
    target.Reset();
    const auto* bytes = reinterpret_cast<const unsigned char*>(&target);
    EXPECT_TRUE(std::all_of(bytes, bytes + sizeof target, [](unsigned char b) { return b == 0; }));
    target = "again";
    EXPECT_EQ(target, "again");
}

TEST_F(SensitiveStringTest, StringOperationsBehaveLikeAStandardString) {
    SensitiveString text;
    EXPECT_STREQ(text.c_str(), "");
    text.reserve(8);
    EXPECT_EQ(text.capacity(), 8u);
    text = "abcdef";
    text.append(text.view().substr(2));  // source inside the own block, growing
    EXPECT_EQ(text, "abcdefcdef");
    text = text.view().substr(3, 4);  // source inside the own block, shrinking
    EXPECT_EQ(text, "defc");
    EXPECT_EQ(text.c_str()[4], '\0');
    text.resize(2);
    text.push_back('!');
    EXPECT_EQ(text.view(), "de!");
    const SensitiveString copy = text;
    EXPECT_EQ(copy, text);
    EXPECT_NE(copy.data(), text.data());
}

TEST(SensitiveBufferTest, AssignRefusesEmptyAndOversizeInput) {
    SensitiveBuffer buffer;
    EXPECT_FALSE(buffer.Assign(""));
    EXPECT_TRUE(buffer.Empty());
    const char byte = 'x';
    // The size is refused before any byte is read.
    EXPECT_FALSE(buffer.Assign(std::string_view(&byte, 0x100000000ull)));
    EXPECT_TRUE(buffer.Empty());
    EXPECT_EQ(buffer.Buffer(), nullptr);
}

TEST(SensitiveBufferTest, ClearZeroesTheBytesSeenThroughAnotherReference) {
    SensitiveBuffer buffer;
    ASSERT_TRUE(buffer.Assign("ab=cd"));
    const auto held = buffer.Buffer();
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->Length(), 5u);
    EXPECT_EQ(held->View(), "ab=cd");
    EXPECT_EQ(buffer.Size(), 5u);
    buffer.Clear();
    EXPECT_TRUE(buffer.Empty());
    EXPECT_EQ(held->Length(), 0u);
    EXPECT_TRUE(std::all_of(held->Data(), held->Data() + held->Capacity(), [](unsigned char b) { return b == 0; }));
    // A new value replaces the old one and leaves the old block zeroed as well.
    ASSERT_TRUE(buffer.Assign("second"));
    EXPECT_EQ(buffer.Buffer()->View(), "second");
}

}  // namespace
}  // namespace vantora::broker::sensitive
