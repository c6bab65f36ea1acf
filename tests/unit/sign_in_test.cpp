// The rules of a sign-in through the system browser: which addresses the shell
// hands to the browser, and which loopback request carries the answer.
#include <gtest/gtest.h>

#include <set>

#include "core/sign_in/browser_address.hpp"
#include "core/sign_in/loopback_request.hpp"
#include "core/sign_in/redirect_state.hpp"

namespace slatewise {
namespace {

// The host is judged as a whole, not by how it begins, so 127.0.0.1.evil.example does not count as
// loopback. Upper and lower case make no difference in scheme or host, and a port is allowed. A
// blank, a line break or a backslash refuses even an https address.
TEST(BrowserAddress, OpensHttpsAndThisComputersHttpOnly) {
    const struct {
        const char* address;
        bool opened;
    } cases[] = {
        {"https://login.school.example/authorize?client_id=x&state=y", true},
        {"HTTPS://Login.School.Example/", true},
        {"http://127.0.0.1:54321/auth/v1/authorize?provider=school", true},
        {"http://[::1]:8080/", true},
        {"http://LocalHost/x", true},
        {"http://login.school.example/authorize", false},  // plain http to another computer
        {"http://127.0.0.1.evil.example/", false},
        {"http://localhost.evil.example/", false},
        {"http://127.0.0.1@evil.example/", false},    // the host is evil.example
        {"http://evil.example@127.0.0.1/", false},    // user information on loopback
        {"http://evil.example\\@127.0.0.1/", false},  // a browser goes to evil.example
        {"https://school.example\\@elsewhere/", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"slatewise://localhost/index.html", false},
        {"ftp://127.0.0.1/", false},
        {"https:///no-host", false},
        {"https://school.example/a b", false},  // a blank would split a command line
        {"https://school.example/\n", false},
        {"", false},
        {"--help", false},
    };
    for (const auto& c : cases) EXPECT_EQ(may_open_in_browser(c.address), c.opened) << c.address;
}

TEST(RedirectState, IsLongAndFreshEachTime) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        const std::string state = make_redirect_state();
        // Sixty-four hexadecimal digits have room for 256 bits.
        EXPECT_EQ(state.size(), 64u);
        // Lowercase hexadecimal needs no percent encoding in a URL, so the state can come back
        // exactly as it was sent.
        EXPECT_EQ(state.find_first_not_of("0123456789abcdef"), std::string::npos) << state;
        seen.insert(state);
    }
    // The set drops duplicates, so a single repeat among the 64 states would leave fewer entries.
    EXPECT_EQ(seen.size(), 64u);
}

// This state has 32 digits, half of what make_redirect_state gives, so read_redirect must compare
// with the target's own state and not expect a fixed length.
const RedirectTarget kTarget{"/signed-in", "0123456789abcdef0123456789abcdef"};

// Completes a request line with headers and the blank line, so a refusal is due to the line under
// test and not to an unfinished head.
std::string head(const std::string& line) { return line + "\r\nHost: 127.0.0.1:40000\r\nAccept: */*\r\n\r\n"; }

TEST(LoopbackRequest, OnlyTheTargetsGetWithItsOneStateIsTheRedirect) {
    const std::string s = kTarget.state;
    // The rows stay close to the accepted request below, so that small deviations are caught: the
    // wrong state differs in its last digit only, and the prefix lacks just that digit.
    const char* refused[] = {
        "GET /signed-in?code=abc HTTP/1.1",                                         // no state
        "GET /signed-in?state=0123456789abcdef0123456789abcdee&code=abc HTTP/1.1",  // wrong state
        "GET /signed-in?state=0123456789abcdef0123456789abcde&code=abc HTTP/1.1",   // a prefix of it
        "GET /signed-in?state=&code=abc HTTP/1.1",
        "GET /favicon.ico HTTP/1.1",
        "GET /signed-in/x?state=0123456789abcdef0123456789abcdef&code=abc HTTP/1.1",  // another path
        "GET /signed-inx?state=0123456789abcdef0123456789abcdef&code=abc HTTP/1.1",
        "GET /?state=0123456789abcdef0123456789abcdef&code=abc HTTP/1.1",
        "POST /signed-in?state=0123456789abcdef0123456789abcdef&code=abc HTTP/1.1",
        "GET /signed-in?state=0123456789abcdef0123456789abcdef&code=abc",  // not HTTP/1.x
        // Two states: whoever added the second is not to be chosen over the first.
        "GET /signed-in?state=0123456789abcdef0123456789abcdef&state=x&code=abc HTTP/1.1",
        "GET /signed-in?state=x&state=0123456789abcdef0123456789abcdef&code=abc HTTP/1.1",
    };
    // A refusal is an empty result and not an outcome with an error, so a caller can tell a stray
    // request from a sign-in that failed.
    for (const char* line : refused) EXPECT_FALSE(read_redirect(head(line), kTarget)) << line;

    // The code "a%2Fb%2Bc+d" must read "a/b+c d". A plain plus means a blank and has to be
    // replaced before the escapes are decoded, or the plus from %2B would turn into a blank as
    // well.
    const auto answered = read_redirect(head("GET /signed-in?state=" + s + "&code=a%2Fb%2Bc+d HTTP/1.1"), kTarget);
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->code, "a/b+c d");
    EXPECT_EQ(answered->error, "");
}

TEST(LoopbackRequest, CarriesTheErrorInItsWordsOrSaysNothingCame) {
    const std::string s = kTarget.state;
    // With the right path and state an outcome comes back in each row, holding either a code or an
    // error. A description without an error does not count as one: its text is dropped, and the
    // missing code is reported in fixed words.
    const struct {
        std::string query;
        std::string code, error, description;
    } cases[] = {
        {"code=c1&state=" + s, "c1", "", ""},  // in any order
        {"state=" + s + "&error=access_denied&error_description=Only+teachers+of+the+school%27s+domains.", "",
         "access_denied", "Only teachers of the school's domains."},
        {"state=" + s + "&error=server_error&code=ignored", "", "server_error", ""},  // an error outweighs a code
        {"state=" + s + "&error_description=%FF%FE", "", "invalid_request", "The sign-in came back without a code."},
        {"state=" + s + "&error=x&error_description=%FF", "", "x", "\uFFFD"},  // text stays valid UTF-8
        {"state=" + s, "", "invalid_request", "The sign-in came back without a code."},
    };
    for (const auto& c : cases) {
        const auto outcome = read_redirect(head("GET /signed-in?" + c.query + " HTTP/1.1"), kTarget);
        ASSERT_TRUE(outcome) << c.query;
        EXPECT_EQ(outcome->code, c.code) << c.query;
        EXPECT_EQ(outcome->error, c.error) << c.query;
        EXPECT_EQ(outcome->error_description, c.description) << c.query;
    }
}

TEST(LoopbackRequest, HeadIsCompleteAtItsBlankLine) {
    // A head that has arrived only in part can also end in a line break. Only a second one
    // directly after it, the blank line, ends the head.
    EXPECT_FALSE(request_head_complete("GET /signed-in?state=x HTTP/1.1\r\nHost: a\r\n"));
    EXPECT_TRUE(request_head_complete("GET /signed-in?state=x HTTP/1.1\r\nHost: a\r\n\r\n"));
}

TEST(LoopbackAnswer, ShowsPlainTextUnderAPolicyThatAllowsNothing) {
    // The three values are code, error and description. The code is the word "code" itself, so
    // that word may not occur anywhere in the answer, headers included, for the check below to
    // hold.
    const std::string signed_in = redirect_answer({"code", "", ""});
    EXPECT_TRUE(signed_in.starts_with("HTTP/1.1 200 OK\r\n")) << signed_in;
    // The line break in front of the name ties the match to the start of a header line.
    EXPECT_NE(signed_in.find("\r\nContent-Security-Policy: default-src 'none';"), std::string::npos);
    EXPECT_NE(signed_in.find("\r\nCache-Control: no-store\r\n"), std::string::npos);
    EXPECT_NE(signed_in.find("You are signed in."), std::string::npos);
    EXPECT_NE(signed_in.find("Go back to Slatewise."), std::string::npos);
    EXPECT_EQ(signed_in.find("code"), std::string::npos);  // the code is not shown
    // The body is what follows the blank line: in an answer of 500 bytes with the blank line found
    // at 200, it has 500 - 200 - 4 = 296. Content-Length must agree, or the browser cuts the page
    // short or waits for more.
    const auto body_size = signed_in.size() - signed_in.find("\r\n\r\n") - 4;
    EXPECT_NE(signed_in.find("\r\nContent-Length: " + std::to_string(body_size) + "\r\n"), std::string::npos);

    // The description comes from the request's query, so it is shown as text with its markup
    // characters escaped. The ampersand has to be escaped before or together with the others, or
    // "&lt;" would become "&amp;lt;".
    const std::string refused = redirect_answer({"", "access_denied", "<script>alert('x')</script> & more"});
    EXPECT_NE(refused.find("Signing in did not work."), std::string::npos);
    EXPECT_NE(refused.find("&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &amp; more"), std::string::npos);
    EXPECT_EQ(refused.find("<script>"), std::string::npos);

    EXPECT_TRUE(not_found_answer().starts_with("HTTP/1.1 404 Not Found\r\n"));
}

}  // namespace
}  // namespace slatewise
