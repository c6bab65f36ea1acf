/*
 * Builds the SQL statements behind accounts, sessions and refresh tokens, and runs none of them
 * itself. Sign-up and sign-in share one helper that chains the account row, a new session and its
 * first token in a single statement, so they are stored together or not at all. A refresh revokes
 * the presented token and issues the next one for the same session. When that gives no row, the
 * reuse statement can tell an expired session from a token used twice, because it looks at revoked
 * tokens only.
 */
#include "service/auth/queries.hpp"

namespace slatewise::backend::auth_sql {
namespace {

// The user object as the client library reads it, built by the database from an auth.users row `u`.
constexpr std::string_view kUserJson = R"sql(json_build_object(
    'id', u.id, 'aud', 'authenticated', 'role', 'authenticated', 'email', u.email,
    'email_confirmed_at', u.email_confirmed_at, 'phone', '', 'confirmed_at', u.email_confirmed_at,
    'last_sign_in_at', u.last_sign_in_at, 'app_metadata', u.raw_app_meta_data,
    'user_metadata', u.raw_user_meta_data, 'identities', '[]'::json,
    'created_at', u.created_at, 'updated_at', u.updated_at)::text)sql";

// `users` is a statement of the account's row as `u`; `token` the parameter of the first token's digest.
std::string with_new_session(std::string_view users, std::string_view token) {
    // Each step feeds on the rows the one before returns: when `users` yields no row, no session
    // or token is inserted and the answer is empty. The final select reads `u` and `s` rather than
    // the tables, since a statement does not see the rows its own with-parts write. `users` must
    // therefore return every column that kUserJson reads.
    return "with u as (" + std::string(users) +
           "),\n"
           "s as (insert into auth.sessions (user_id) select id from u returning id),\n"
           "t as (insert into auth.refresh_tokens (token_hash, session_id) select " +
           std::string(token) + "::bytea, id from s)\nselect s.id, " + std::string(kUserJson) + " from u, s";
}

}  // namespace

Statement create_account(const std::string& email, const std::string& password_hash, const std::string& metadata_json,
                         const std::string& token_digest) {
    return {
        with_new_session("insert into auth.users (email, encrypted_password, raw_user_meta_data, email_confirmed_at, "
                         "last_sign_in_at) values ($1, $2, $3::jsonb, now(), now()) returning *",
                         "$4"),
        {email, password_hash, metadata_json, token_digest}};
}

std::vector<Statement> call_sign_up_hook(const std::string& event_json) {
    // The role is set for the current transaction only, so both statements must run in the same
    // one and in this order; anything after them in it runs under that role too.
    return {{"select set_config('role', 'supabase_auth_admin', true)", {}},
            {"select public.before_user_created($1::jsonb)::text", {event_json}}};
}

Statement find_password(const std::string& email) {
    // Only the stored address is lower-cased here, so `email` must arrive in lower case to match.
    return {"select id, encrypted_password from auth.users where lower(email) = $1", {email}};
}

Statement open_session(const std::string& user_id, const std::string& token_digest) {
    return {with_new_session("update auth.users set last_sign_in_at = now() where id = $1::uuid returning *", "$2"),
            {user_id, token_digest}};
}

Statement refresh_session(const std::string& presented_digest, const std::string& token_digest,
                          std::int64_t session_seconds) {
    // Two requests with the same token contend for one row: under PostgreSQL's default isolation
    // the second waits, then finds it revoked and gets no row. The update takes effect even when
    // the session is too old and `s` is empty, so the token ends up revoked without a successor
    // and end_reused_session can find it.
    return {R"sql(
    with used as (
      update auth.refresh_tokens set revoked = true, revoked_at = now()
      where token_hash = $1::bytea and not revoked returning session_id),
    s as (select s.id, s.user_id from auth.sessions s join used on used.session_id = s.id
          where s.created_at > now() - make_interval(secs => $3::bigint)),
    t as (insert into auth.refresh_tokens (token_hash, session_id) select $2::bytea, id from s)
    select s.id, )sql" +
                std::string(kUserJson) + " from s join auth.users u on u.id = s.user_id",
            {presented_digest, token_digest, std::to_string(session_seconds)}};
}

Statement end_reused_session(const std::string& presented_digest, std::int64_t grace_seconds,
                             std::int64_t session_seconds) {
    // With a grace of 10 seconds, a token reused 4 seconds after its revocation leaves the session
    // alone, while one reused 15 seconds after it deletes the session. A token without a
    // revocation time counts as not stolen. The age test is the exact opposite of the one in
    // refresh_session, so no session age falls between them.
    return {R"sql(
      with t as (select r.session_id, coalesce(r.revoked_at < now() - make_interval(secs => $2::bigint), false) as stolen,
                        s.created_at <= now() - make_interval(secs => $3::bigint) as expired
                 from auth.refresh_tokens r join auth.sessions s on s.id = r.session_id
                 where r.token_hash = $1::bytea and r.revoked),
      ended as (delete from auth.sessions s using t where s.id = t.session_id and (t.stolen or t.expired))
      select expired from t)sql",
            {presented_digest, std::to_string(grace_seconds), std::to_string(session_seconds)}};
}

Statement session_user(const std::string& user_id, const std::string& session_id) {
    // The ids are compared as text, so a malformed one matches no row instead of failing a uuid
    // cast.
    return {"select " + std::string(kUserJson) +
                " from auth.users u join auth.sessions s on s.user_id = u.id"
                " where u.id::text = $1 and s.id::text = $2",
            {user_id, session_id}};
}

Statement end_sessions(LogoutScope scope, const std::string& user_id, const std::string& session_id) {
    switch (scope) {
        case LogoutScope::local:
            return {"delete from auth.sessions where user_id::text = $1 and id::text = $2", {user_id, session_id}};
        case LogoutScope::others:
            return {"delete from auth.sessions where user_id::text = $1 and id::text <> $2", {user_id, session_id}};
        case LogoutScope::global:
            // Leaves the switch for the delete below, which ignores `session_id` and ends every
            // session of the user.
            break;
    }
    return {"delete from auth.sessions where user_id::text = $1", {user_id}};
}

}  // namespace slatewise::backend::auth_sql
