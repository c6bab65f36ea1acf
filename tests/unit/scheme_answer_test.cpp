// Answers on the local origin: status, headers in order on every answer, the
// 500 text answer.
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>

#include "core/diagnostics.hpp"
#include "core/local_origin.hpp"
#include "core/scheme_answer.hpp"
#include "fixture_stores.hpp"

namespace slatewise {
namespace {

using testing::fixture;

const AssetRecord kFixtures{&generated::fixture_pages, {}, {}};
// Without the index page a miss runs to the end of the fallback chain and fails, where kFixtures
// would serve that page.
const AssetRecord kNoIndex{&generated::fixture_pages_no_index, {}, {}};

TEST(SchemeAnswer, FoundAssetsCarryOriginAndTypeAndNoPolicy) {
    // The dashboard row is found by fallback and carries a query, and is still a plain 200 answer.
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
        // The lists are compared whole, so an extra, missing or moved header fails. No headers are
        // configured here, which leaves exactly these two.
        const HeaderList expected = {{"Access-Control-Allow-Origin", "slatewise://localhost"},
                                     {"Content-Type", c.type}};
        EXPECT_EQ(answer.headers, expected) << c.url;
        EXPECT_EQ(answer.body, fixture(c.body)) << c.url;
    }
}

TEST(SchemeAnswer, ConfiguredHeadersComeFirst) {
    // The configured header must come before the two that the answer adds itself.
    const HeaderList configured = {{"X-Frame-Options", "DENY"}};
    const SchemeAnswer answer = answer_request(kFixtures, configured, kLocalOrigin, "slatewise://localhost/notes.txt");
    const HeaderList expected = {{"X-Frame-Options", "DENY"},
                                 {"Access-Control-Allow-Origin", "slatewise://localhost"},
                                 {"Content-Type", "text/plain"}};
    EXPECT_EQ(answer.headers, expected);
}

TEST(SchemeAnswer, NothingFoundIsA500TextAnswerWithTheOrigin) {
    // A record with a null store is allowed and behaves as if nothing were stored: even index.html
    // ends in the ordinary not-found error.
    const AssetRecord no_store{nullptr, {}, {}};
    const struct {
        const AssetRecord* assets;
        const char* url;
        // The query, the fragment and the trailing slash are gone from the message:
        // "/missing/?q#f" is reported as "missing".
        const char* body;
    } cases[] = {
        {&kNoIndex, "slatewise://localhost/missing", "asset not found: missing"},
        {&kNoIndex, "slatewise://localhost/missing/?q#f", "asset not found: missing"},
        {&no_store, "slatewise://localhost/index.html", "asset not found: index.html"},
    };
    for (const auto& c : cases) {
        const SchemeAnswer answer = answer_request(*c.assets, {}, kLocalOrigin, c.url);
        EXPECT_EQ(answer.status, 500) << c.url;
        EXPECT_EQ(answer.body, c.body) << c.url;
        // A failed request keeps the origin header too, and its type is plain text because the
        // body is a message, not a page.
        const HeaderList expected = {{"Access-Control-Allow-Origin", "slatewise://localhost"},
                                     {"Content-Type", "text/plain"}};
        EXPECT_EQ(answer.headers, expected);
    }
}

// A diagnostic sink that fails while the asset is being resolved: the request is still
// answered, with the failure's own text or, when it carries none, a text naming the URL.
class FailingSink : public DiagnosticSink {
public:
    // The member is initialised before the constructor's body registers the sink, so fail_ is
    // ready by the time record can be called.
    explicit FailingSink(std::function<void()> fail) : fail_(std::move(fail)) { set_diagnostic_sink(this); }
    // Clears the global pointer, which would otherwise point to a destroyed sink. It sets null and
    // does not restore an earlier sink, so these objects must not be nested.
    ~FailingSink() override { set_diagnostic_sink(nullptr); }
    // The exception leaves from inside the asset search, so answer_request has to catch it around
    // that whole step.
    void record(DiagnosticLevel, std::string_view) override { fail_(); }

private:
    std::function<void()> fail_;
};

TEST(SchemeAnswer, AnyOtherFailureIsAnswered500WithItsText) {
    const char* url = "slatewise://localhost/dashboard";  // found by fallback, so the sink is called
    // The rows throw a standard exception with a text, one whose text depends on the library and
    // is therefore asked for at run time, and an int, which has no text, so the answer names the
    // URL.
    const struct {
        const char* name;
        std::function<void()> fail;
        std::string body;
    } cases[] = {
        {"standard exception", [] { throw std::runtime_error("sink is full"); }, "sink is full"},
        {"out of memory", [] { throw std::bad_alloc(); }, std::bad_alloc().what()},
        {"anything else", [] { throw 42; }, "unknown failure while answering slatewise://localhost/dashboard"},
    };
    for (const auto& c : cases) {
        // Lives for one pass of the loop, so it is unregistered before the next row registers its
        // own.
        FailingSink sink(c.fail);
        const HeaderList configured = {{"X-Frame-Options", "DENY"}};
        const SchemeAnswer answer = answer_request(kFixtures, configured, kLocalOrigin, url);
        EXPECT_EQ(answer.status, 500) << c.name;
        EXPECT_EQ(answer.body, c.body) << c.name;
        // The configured X-Frame-Options header is not expected here: a failure answer carries
        // only the origin and the type.
        const HeaderList expected = {{"Access-Control-Allow-Origin", "slatewise://localhost"},
                                     {"Content-Type", "text/plain"}};
        EXPECT_EQ(answer.headers, expected) << c.name;
    }
}

}  // namespace
}  // namespace slatewise
