#pragma once
// The main window's capability: which module commands its pages may invoke.
// Built once while the application context is made, read-only afterwards.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/permissions/glob.hpp"

namespace slatewise {

// Where a granted call may come from: the local origin, or remote pages
// whose address matches the pattern.
struct ExecutionContext {
    enum class Kind { local, remote } kind = Kind::local;
    std::optional<GlobPattern> remote_url;  // set for remote only
};

struct GrantedEntry {
    ExecutionContext context;
    std::vector<GlobPattern> windows;   // window labels
    std::vector<GlobPattern> webviews;  // web view labels
    std::optional<std::size_t> scope;   // index into command scope data; none here
};

using CommandGrants = std::map<std::string, std::vector<GrantedEntry>, std::less<>>;

struct Grant {
    CommandGrants allowed;
    CommandGrants refused;
    bool has_app_manifest = false;
};

// The module commands granted to the window "main" for local pages, one key
// each ("plugin:window|title"), in key order.
const std::vector<std::string>& granted_command_keys();

// Builds the grant; the window pattern is parsed here, so a bad pattern
// throws PatternError.
Grant build_grant();

}  // namespace slatewise
