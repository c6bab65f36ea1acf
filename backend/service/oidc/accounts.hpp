#pragma once
// Which account a provider's sign-in is. Found by the provider's subject, never by the e-mail
// alone: a provider where users choose their own e-mail address must not reach another account.
// A first sign-in makes the account (its profile comes with every module off, as at sign-up), or
// links an existing account of the same address only when the provider is the school's own
// directory (`link_existing_accounts`).
#include <optional>
#include <string>

#include "service/db/connection.hpp"
#include "service/result.hpp"

namespace slatewise::backend {

struct ExternalIdentity {
    std::string provider;
    std::string subject;
    std::string email;  // verified by the provider, in lower case
};

// The account already signed in with this identity; the e-mail the provider now sends is kept.
std::optional<std::string> identity_account(Connection& db, const ExternalIdentity& identity);

enum class AccountRefusal { password_account_exists };

// A new account for the identity, or (when `link_existing`) the existing one of its e-mail.
Result<std::string, AccountRefusal> first_sign_in(Connection& db, const ExternalIdentity& identity, bool link_existing);

}  // namespace slatewise::backend
