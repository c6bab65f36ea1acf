#pragma once
// The schools' identity providers the administrator set up (auth.oidc_providers), by the name the
// app shows and sends. The client secret is read from a file, stored sealed, and never printed.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/db/connection.hpp"

namespace slatewise::backend {

struct ProviderConfig {
    std::string name;
    std::string issuer;
    std::string client_id;
    std::string client_secret;
    // The provider is the school's own directory, where users cannot choose their e-mail address:
    // its verified address may be linked to an existing password account of that address.
    bool link_existing_accounts = false;
};

// The first problem with a provider's settings, or empty.
std::string provider_problem(const ProviderConfig& provider);
// A provider name as the authorize endpoint receives it: lower-case letters, digits, '-' and '_'.
bool valid_provider_name(std::string_view name);

// Null when no provider has that name; throws when its secret cannot be opened with this data
// folder's signing secret.
std::optional<ProviderConfig> find_provider(Connection& db, const std::string& name, std::string_view signing_secret);
std::vector<std::string> provider_names(Connection& db);

// For the command line; an existing provider of the same name is replaced.
void save_provider(Connection& db, const ProviderConfig& provider, std::string_view signing_secret);
bool remove_provider(Connection& db, const std::string& name);
// name, issuer, client id and linking, one provider a line: never the secret.
std::vector<std::string> describe_providers(Connection& db);

// The secret file's first line, as administrators write it; throws with a clear message.
std::string read_client_secret(const std::string& path);

}  // namespace slatewise::backend
