// Answers on the local origin: status, headers in order on every answer, the
// 500 text answer.
#include <gtest/gtest.h>

#include "fixture_stores.hpp"
#include "local_origin.hpp"
#include "scheme_answer.hpp"

namespace slatewise {
namespace {

using testing::fixture;

const AssetRecord kFixtures{&generated::fixture_pages, {}, {}};
const AssetRecord kNoIndex{&generated::fixture_pages_no_index, {}, {}};

TEST(SchemeAnswer, FoundAssetsCarryOriginAndTypeAndNoPolicy) {
    const struct {
        const char* url;
        const char* type;
        const char* body;
    } cases[] = {
        {"slatewise://localhost", "text/html", "index.html"},
        {"slatewise://localhost/dashboard?x=1", "text/html", "dashboard.html"},
        {"slatewise://localhost/message.mp3", "audio/mpeg", "message.mp3"},
        {"slatewise://localhost/style.css", "text/css", "style.css"},
    };
    for (const auto& c : cases) {
        const SchemeAnswer answer = answer_request(kFixtures, {}, kLocalOrigin, c.url);
        EXPECT_EQ(answer.status, 200) << c.url;
        const HeaderList expected = {{"Access-Control-Allow-Origin", "slatewise://localhost"}, {"Content-Type", c.type}};
        EXPECT_EQ(answer.headers, expected) << c.url;
        EXPECT_EQ(answer.body, fixture(c.body)) << c.url;
    }
}

TEST(SchemeAnswer, ConfiguredHeadersComeFirst) {
    const HeaderList configured = {{"X-Frame-Options", "DENY"}};
    const SchemeAnswer answer = answer_request(kFixtures, configured, kLocalOrigin, "slatewise://localhost/notes.txt");
    const HeaderList expected = {{"X-Frame-Options", "DENY"},
                                 {"Access-Control-Allow-Origin", "slatewise://localhost"},
                                 {"Content-Type", "text/plain"}};
    EXPECT_EQ(answer.headers, expected);
}

TEST(SchemeAnswer, NothingFoundIsA500TextAnswerWithTheOrigin) {
    for (const char* url : {"slatewise://localhost/missing", "slatewise://localhost/missing/?q#f"}) {
        const SchemeAnswer answer = answer_request(kNoIndex, {}, kLocalOrigin, url);
        EXPECT_EQ(answer.status, 500);
        EXPECT_EQ(answer.body, "asset not found: missing");
        const HeaderList expected = {{"Access-Control-Allow-Origin", "slatewise://localhost"}, {"Content-Type", "text/plain"}};
        EXPECT_EQ(answer.headers, expected);
    }
}

TEST(SchemeAnswer, AnyOtherFailureIsAnswered500WithItsText) {
    const AssetRecord no_store{nullptr, {}, {}};
    const SchemeAnswer answer = answer_request(no_store, {}, kLocalOrigin, "slatewise://localhost/index.html");
    EXPECT_EQ(answer.status, 500);
    EXPECT_EQ(answer.body, "asset not found: index.html");
}

}  // namespace
}  // namespace slatewise
