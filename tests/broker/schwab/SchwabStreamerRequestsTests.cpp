#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "broker/schwab/SchwabStreamerRequests.h"

namespace {

namespace broker = vantora::broker;

broker::StreamerInfo Info() {
    return {"wss://streamer.example/ws", "C", "R", "N9", "APIAPP"};
}

std::string Login(const broker::StreamerInfo& info, std::string_view token) {
    broker::sensitive::SensitiveString out("untouched");
    const bool built = broker::BuildStreamerLoginRequest(info, token, out);
    return built ? std::string(out.view()) : "refused:" + std::string(out.view());
}

std::string Subscribe(const broker::StreamerInfo& info, const std::vector<std::string>& keys) {
    std::string out = "untouched";
    const bool built = broker::BuildStreamerSubscriptionRequest(info, keys, out);
    return built ? out : "refused:" + out;
}

TEST(SchwabStreamerRequests, SubscriptionIsOneCompactMessageForBothServices) {
    EXPECT_EQ(Subscribe(Info(), {"X", "Y"}),
              R"({"requests":[{"service":"LEVELONE_EQUITIES","command":"SUBS","requestid":"1",)"
              R"("SchwabClientCustomerId":"C","SchwabClientCorrelId":"R","parameters":{"keys":"X,Y",)"
              R"("fields":"0,1,2,3,4,5,8,10,11,12,19,20,32,34,35"}},{"service":"CHART_EQUITY","command":"SUBS",)"
              R"("requestid":"2","SchwabClientCustomerId":"C","SchwabClientCorrelId":"R","parameters":)"
              R"({"keys":"X,Y","fields":"0,1,2,3,4,5,6,7,8"}}]})");
}

TEST(SchwabStreamerRequests, LoginCarriesTheBareTokenAndEscapesIdentifiers) {
    broker::StreamerInfo info = Info();
    info.customerId = R"(C"1)";
    EXPECT_EQ(Login(info, "tok.en-1"),
              R"({"requests":[{"service":"ADMIN","command":"LOGIN","requestid":"0",)"
              R"("SchwabClientCustomerId":"C\"1","SchwabClientCorrelId":"R","parameters":)"
              R"({"Authorization":"tok.en-1","SchwabClientChannel":"N9","SchwabClientFunctionId":"APIAPP"}}]})");
}

TEST(SchwabStreamerRequests, IncompleteStreamerInfoRefusesBothRequests) {
    const std::string tooLong(4097, 'a');
    struct Case {
        std::string broker::StreamerInfo::*field;
        std::string value;
    };
    const Case cases[] = {
        {&broker::StreamerInfo::socketUrl, ""},    {&broker::StreamerInfo::customerId, tooLong},
        {&broker::StreamerInfo::correlId, "a\tb"}, {&broker::StreamerInfo::channel, "a\x7f"},
        {&broker::StreamerInfo::functionId, ""},
    };
    for (const Case& faulty : cases) {
        broker::StreamerInfo info = Info();
        info.*faulty.field = faulty.value;
        EXPECT_FALSE(broker::IsStreamerInfoComplete(info));
        EXPECT_EQ(Login(info, "token"), "refused:untouched");
        EXPECT_EQ(Subscribe(info, {"X"}), "refused:untouched");
    }
    broker::StreamerInfo highBytes = Info();
    highBytes.customerId = "\xc3\xa9" + std::string(4094, 'c');
    EXPECT_TRUE(broker::IsStreamerInfoComplete(highBytes));
}

TEST(SchwabStreamerRequests, TokenRules) {
    EXPECT_EQ(Login(Info(), std::string(16385, 't')), "refused:untouched");
    EXPECT_EQ(Login(Info(), "a\"b"), "refused:untouched");
    EXPECT_EQ(Login(Info(), "a\\b"), "refused:untouched");
    EXPECT_EQ(Login(Info(), ""), "refused:untouched");
    EXPECT_EQ(Login(Info(), "a\nb"), "refused:untouched");
    const std::string longest(16384, 't');
    EXPECT_NE(Login(Info(), longest).find(longest), std::string::npos);
}

TEST(SchwabStreamerRequests, KeyRules) {
    const std::vector<std::vector<std::string>> refused = {
        {}, {"A,B"}, {""}, {std::string(129, 'K')}, {"A", "B", "A"}, {"A\x01"},
    };
    for (const auto& keys : refused) {
        EXPECT_EQ(Subscribe(Info(), keys), "refused:untouched") << keys.size();
    }
    EXPECT_NE(Subscribe(Info(), {std::string(128, 'K'), "BRK/B"}).find(std::string(128, 'K') + ",BRK/B"),
              std::string::npos);
}

TEST(SchwabStreamerRequests, KeyListAtItsLimitStillFailsTheWholeText) {
    // 511 keys of 127 bytes, one of 128 and 511 commas: exactly 65536 bytes.
    std::vector<std::string> keys;
    for (int index = 0; index < 512; ++index) {
        std::string key = std::to_string(index);
        key.resize(index == 0 ? 128 : 127, 'K');
        keys.push_back(key);
    }
    EXPECT_EQ(Subscribe(Info(), keys), "refused:untouched");
    keys.resize(200);
    EXPECT_EQ(Subscribe(Info(), keys).rfind("{\"requests\"", 0), 0u);
}

}  // namespace
