/*
 * Keeps the provider settings in one database table and checks them before they are written.
 * Saving validates, seals the client secret with the signing secret and inserts or replaces by
 * name; looking one up reads the row and opens the secret again, so both must be given the same
 * signing secret. Sealed bytes travel as hex text in both directions. The listing functions leave
 * the secret column out of their queries.
 */
#include "service/oidc/providers.hpp"

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "service/oidc/sealed_secret.hpp"

namespace slatewise::backend {
namespace {

constexpr std::size_t kMaxIssuerBytes = 512;
constexpr std::size_t kMaxClientIdBytes = 256;
constexpr std::size_t kMaxSecretBytes = 1024;

// Refuses the space too, and bytes above 126 whether char is signed or not.
bool printable(std::string_view text) {
    for (char c : text)
        if (c <= ' ' || c > '~') return false;
    return true;
}

std::string to_hex(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned char c : bytes) {
        text.push_back(kHex[c >> 4]);
        text.push_back(kHex[c & 15]);
    }
    return text;
}

std::string from_hex(std::string_view text) {
    // Knows lower-case digits only, which is what Postgres's encode gives: "2f" is 2 * 16 + 15 =
    // 47.
    auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    std::string bytes;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        bytes.push_back(static_cast<char>(nibble(text[i]) * 16 + nibble(text[i + 1])));
    return bytes;
}

}  // namespace

bool valid_provider_name(std::string_view name) {
    const auto lower_or_digit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    // A leading '-' or '_' is refused; both are fine further on.
    return !name.empty() && name.size() <= 32 && lower_or_digit(name.front()) &&
           std::all_of(name.begin(), name.end(), [&](char c) { return lower_or_digit(c) || c == '-' || c == '_'; }) &&
           name != "email" && name != "phone";
}

std::string provider_problem(const ProviderConfig& provider) {
    if (!valid_provider_name(provider.name))
        return "--name takes up to 32 lower-case letters, digits, '-' or '_' (not email or phone), not '" +
               provider.name + "'";
    if (!provider.issuer.starts_with("https://") || provider.issuer.size() > kMaxIssuerBytes ||
        !printable(provider.issuer) || provider.issuer.find_first_of("?#") != std::string::npos)
        return "--issuer takes the provider's https:// address, without query or fragment, not '" + provider.issuer +
               "'";
    if (provider.client_id.empty() || provider.client_id.size() > kMaxClientIdBytes || !printable(provider.client_id))
        return "--client-id takes the client id the provider gave, in printable characters";
    // Only emptiness and length are checked, and the message leaves the value out.
    if (provider.client_secret.empty() || provider.client_secret.size() > kMaxSecretBytes)
        return "the client secret file must hold the secret on its first line";
    return {};
}

std::optional<ProviderConfig> find_provider(Connection& db, const std::string& name, std::string_view signing_secret) {
    QueryResult found = db.exec_ok(
        "select issuer, client_id, encode(client_secret_sealed, 'hex'), link_existing_accounts"
        " from auth.oidc_providers where name = $1",
        {name});
    if (found.rows() == 0) return std::nullopt;
    auto secret = open_secret(from_hex(found.value(0, 2)), signing_secret);
    if (!secret)
        throw std::runtime_error("the client secret of provider " + name +
                                 " was stored with another data folder's secret: run `provider add` again");
    // Postgres writes a boolean as t or f in its text form.
    return ProviderConfig{name, found.value(0, 0), found.value(0, 1), *secret, found.value(0, 3) == "t"};
}

std::vector<std::string> provider_names(Connection& db) {
    // The name breaks ties between equal creation times, so the order is stable.
    QueryResult listed = db.exec_ok("select name from auth.oidc_providers order by created_at, name");
    std::vector<std::string> names;
    for (int row = 0; row < listed.rows(); ++row) names.push_back(listed.value(row, 0));
    return names;
}

void save_provider(Connection& db, const ProviderConfig& provider, std::string_view signing_secret) {
    // Runs before any SQL, so refused settings leave a stored provider untouched.
    if (auto problem = provider_problem(provider); !problem.empty()) throw std::invalid_argument(problem);
    // The update replaces the linking choice along with the rest, so saving without it turns an
    // earlier one off. The statement does not set created_at, so a replaced provider keeps its
    // place in the lists.
    db.exec_ok(R"sql(
    insert into auth.oidc_providers (name, issuer, client_id, client_secret_sealed, link_existing_accounts)
    values ($1, $2, $3, decode($4, 'hex'), $5::boolean)
    on conflict (name) do update set issuer = excluded.issuer, client_id = excluded.client_id,
      client_secret_sealed = excluded.client_secret_sealed, link_existing_accounts = excluded.link_existing_accounts)sql",
               {provider.name, provider.issuer, provider.client_id,
                to_hex(seal_secret(provider.client_secret, signing_secret)),
                provider.link_existing_accounts ? "true" : "false"});
}

bool remove_provider(Connection& db, const std::string& name) {
    // False when no row had that name.
    return db.exec_ok("delete from auth.oidc_providers where name = $1", {name}).affected() > 0;
}

std::vector<std::string> describe_providers(Connection& db) {
    QueryResult listed = db.exec_ok(
        "select name, issuer, client_id, link_existing_accounts from auth.oidc_providers order by created_at, name");
    std::vector<std::string> lines;
    for (int row = 0; row < listed.rows(); ++row)
        lines.push_back(listed.value(row, 0) + "  " + listed.value(row, 1) + "  client " + listed.value(row, 2) +
                        (listed.value(row, 3) == "t" ? "  links existing accounts" : ""));
    return lines;
}

std::string read_client_secret(const std::string& path) {
    std::ifstream file(path);
    if (!file) throw std::invalid_argument("cannot read the client secret file " + path);
    std::string secret;
    // getline drops the newline but leaves the '\r' of a CRLF file; the loop takes that and
    // trailing spaces, so "abc \r" gives "abc". Leading spaces stay, and a secret that really ends
    // in a space cannot be given this way.
    std::getline(file, secret);
    while (!secret.empty() && (secret.back() == '\r' || secret.back() == ' ')) secret.pop_back();
    // A blank first line ends here even when a later line holds text.
    if (secret.empty()) throw std::invalid_argument("the client secret file " + path + " is empty");
    return secret;
}

}  // namespace slatewise::backend
