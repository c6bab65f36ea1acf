#pragma once
// Content types of served assets: a file-signature sniffer and the extension map.
#include <optional>
#include <string_view>

namespace slatewise {

// The MIME type of the first signature in the table that the bytes match.
std::optional<std::string_view> sniff_mime(std::string_view bytes);

// The type for the part of the path after its last "." (exact, case-sensitive).
std::string_view mime_for_extension(std::string_view path);

// The Content-Type of an asset: sniffed from the body unless the path ends
// with ".svg", and otherwise taken from the path's extension.
std::string_view content_type_for(std::string_view body, std::string_view path);

}  // namespace slatewise
