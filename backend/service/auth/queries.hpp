#pragma once
// The auth API's statements, apart from its checks. Every value is a parameter; those that answer
// an account answer two columns: the new session's id and the user object as JSON text.
#include <cstdint>
#include <string>
#include <vector>

#include "service/db/connection.hpp"

namespace slatewise::backend::auth_sql {

// A new account, signed in: its session and the first refresh token (stored as `token_digest`).
Statement create_account(const std::string& email, const std::string& password_hash, const std::string& metadata_json,
                         const std::string& token_digest);

// The school's sign-up hook, run as the role the hosted auth service runs it as (one transaction).
std::vector<Statement> call_sign_up_hook(const std::string& event_json);

// The account of an address: its id and password hash.
Statement find_password(const std::string& email);

// A new session of an existing account; no row when the account is gone.
Statement open_session(const std::string& user_id, const std::string& token_digest);

// Marks the presented token used and issues its successor in one statement; no row when the token
// is unknown, used before, or its session is older than `session_seconds`.
Statement refresh_session(const std::string& presented_digest, const std::string& token_digest,
                          std::int64_t session_seconds);

// After a refused refresh: ends the token's session when the reuse came after the grace window
// (a stolen copy) or the session is past its lifetime. One row, `expired`, when the token was
// known.
Statement end_reused_session(const std::string& presented_digest, std::int64_t grace_seconds,
                             std::int64_t session_seconds);

// The user object, one column, while the session still exists.
Statement session_user(const std::string& user_id, const std::string& session_id);

enum class LogoutScope { global, local, others };

// Deleting a session deletes its refresh tokens with it.
Statement end_sessions(LogoutScope scope, const std::string& user_id, const std::string& session_id);

}  // namespace slatewise::backend::auth_sql
