#include "service/oidc/accounts.hpp"

namespace slatewise::backend {

std::optional<std::string> identity_account(Connection& db, const ExternalIdentity& identity) {
    QueryResult found = db.exec_ok(R"sql(
    with i as (update auth.identities set email = $3, last_sign_in_at = now()
               where provider = $1 and subject = $2 returning user_id)
    update auth.users u set last_sign_in_at = now() from i where u.id = i.user_id returning u.id)sql",
                                   {identity.provider, identity.subject, identity.email});
    if (found.rows() == 0) return std::nullopt;
    return found.value(0, 0);
}

Result<std::string, AccountRefusal> first_sign_in(Connection& db, const ExternalIdentity& identity,
                                                  bool link_existing) {
    // One statement: the account (new, or the existing one when linking is allowed) and its identity.
    QueryResult made = db.exec(R"sql(
    with existing as (select id from auth.users where lower(email) = $3),
    created as (
      insert into auth.users (email, encrypted_password, raw_app_meta_data, email_confirmed_at, last_sign_in_at)
      select $3, '', jsonb_build_object('provider', $1::text, 'providers', jsonb_build_array($1::text)), now(), now()
      where not exists (select 1 from existing)
      returning id),
    chosen as (select id from created union all select id from existing where $4::boolean),
    linked as (
      insert into auth.identities (provider, subject, user_id, email, last_sign_in_at)
      select $1, $2, id, $3, now() from chosen
      on conflict (provider, subject) do nothing
      returning user_id)
    select (select user_id from linked), exists (select 1 from existing))sql",
                               {identity.provider, identity.subject, identity.email, link_existing ? "true" : "false"});
    // The same address signed up, or signed in, at this very moment: it now exists.
    if (made.sqlstate() == "23505") return AccountRefusal::password_account_exists;
    if (!made.ok()) throw std::runtime_error("could not record the sign-in: " + made.message());
    if (!made.value(0, 0).empty()) return made.value(0, 0);
    // The same identity's first sign-in in a parallel request won the race.
    if (auto account = identity_account(db, identity)) return *account;
    return AccountRefusal::password_account_exists;
}

}  // namespace slatewise::backend
