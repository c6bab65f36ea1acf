#pragma once
// Access resolution: which granted entries let this caller run this command.
#include <string>
#include <string_view>
#include <vector>

#include "core/permissions/grant.hpp"

namespace slatewise {

// The application's own origin: its custom scheme and host, no port.
struct LocalOrigin {
    std::string_view scheme;
    std::string_view host;
};

struct CallOrigin {
    enum class Kind { local, remote } kind;
    std::string url;  // the page's address; what remote patterns are matched against
};

// Local when the address has the local origin's scheme and host and no port;
// anything else (including an address that does not parse) is remote.
CallOrigin classify_origin(std::string_view page_url, const LocalOrigin& local);

// The entries that apply, or none. The refused map wins over the allowed one.
std::vector<const GrantedEntry*> resolve_access(const Grant& grant, std::string_view key, std::string_view window,
                                                std::string_view webview, const CallOrigin& origin);

}  // namespace slatewise
