#pragma once
// The shape of an account's e-mail address and password, checked at sign-up, at sign-in and by
// create-admin alike.
#include <string>
#include <string_view>

namespace slatewise::backend {

bool valid_email(std::string_view email);
// A domain as sign-up lists hold it: lower-case labels of letters, digits and hyphens, dot-separated.
bool valid_domain(std::string_view domain);
std::string normalise_email(std::string_view email);
// Empty when acceptable, else the message to show.
std::string password_problem(std::string_view password);

}  // namespace slatewise::backend
