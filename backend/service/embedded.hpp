#pragma once
// Files compiled into the executable at build time (see backend/embed.cmake).
#include <span>
#include <string_view>

namespace slatewise::backend {

struct EmbeddedFile {
    std::string_view name;
    std::string_view content;
};

// The platform layer, then the classroom SQL, in the order they are applied.
std::span<const EmbeddedFile> embedded_sql();

// dist/umd/supabase.js of the pinned client library.
std::string_view embedded_client_library();

}  // namespace slatewise::backend
