/*
 * Checks the rules for account input: the form of an email address, the length of a password and
 * the bcrypt hash stored for it. The first two run through tables of inputs and verdicts.
 */
#include <gtest/gtest.h>

#include "service/auth/accounts.hpp"
#include "service/auth/passwords.hpp"

using namespace slatewise::backend;

namespace {

// A domain needs a dot, no empty label and no leading hyphen.
TEST(Email, FormatCheck) {
    const std::pair<const char*, bool> cases[] = {
        {"teacher@school.test", true},
        {"first.last+tag@sub.school.org", true},
        {"o'brien@school.ie", true},
        {"not-an-email", false},
        {"@school.test", false},
        {"teacher@", false},
        {"teacher@localhost", false},
        {"two@@school.test", false},
        {"a b@school.test", false},
        {"teacher@school..test", false},
        {"teacher@-school.test", false},
        {"teacher@school.test.", false},
        {"teacher@school.test'; drop table auth.users; --", false},
    };
    for (const auto& [email, ok] : cases) EXPECT_EQ(valid_email(email), ok) << email;
    EXPECT_EQ(normalise_email("Teacher@School.TEST"), "teacher@school.test");
}

// The minimum counts characters: five é are ten bytes in UTF-8 and still too short. The maximum is
// bcrypt's 72 bytes. The s suffix keeps the zero byte and what follows it in the string, so that
// case is long enough and fails for the zero byte.
TEST(Password, LengthRules) {
    using namespace std::string_literals;
    const std::pair<std::string, bool> cases[] = {
        {"12345", false},
        {"123456", true},
        {"ééééé", false},  // five characters, ten bytes
        {"éééééé", true},
        {std::string(72, 'a'), true},
        {std::string(73, 'a'), false},  // bcrypt would silently ignore the rest
        {"abc\0def"s, false},
    };
    for (const auto& [password, ok] : cases) EXPECT_EQ(password_problem(password).empty(), ok) << password;
    EXPECT_EQ(password_problem("12345"), "Password should be at least 6 characters.");
}

TEST(PasswordHash, BcryptRoundTrip) {
    std::string hash = hash_password("correct horse");
    // The prefix names the bcrypt variant and cost 10; with 22 characters of salt and 31 of digest
    // it makes 7 + 22 + 31 = 60.
    EXPECT_EQ(hash.substr(0, 7), "$2b$10$");
    EXPECT_EQ(hash.size(), 60u);
    EXPECT_TRUE(verify_password("correct horse", hash));
    EXPECT_FALSE(verify_password("correct horsf", hash));
    EXPECT_FALSE(verify_password("", hash));
    EXPECT_NE(hash_password("correct horse"), hash) << "every hash gets its own salt";
    EXPECT_FALSE(verify_password("x", "plain-text-stored")) << "only bcrypt hashes are ever accepted";
    EXPECT_FALSE(verify_password("x", ""));
}

}  // namespace
