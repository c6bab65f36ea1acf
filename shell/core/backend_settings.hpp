#pragma once
// The school's service for this computer: its address and publishable key, read once at start-up
// from a system-wide file that the school's IT (or its configuration management) writes. Without
// the file the pages keep the address they were built with.
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace slatewise {

inline constexpr std::string_view kBackendSettingsFile = "/etc/slatewise/backend.conf";
// The page module that names the service; the build's copy holds the compiled-in default.
inline constexpr std::string_view kBackendModulePath = "js/backend.js";

struct BackendSettings {
    std::string url;  // no trailing "/"
    std::string key;
};

// "name = value" lines, "#" comments; both `service_url` and `publishable_key` are required.
// An error names the line and says what is wrong with it.
Result<BackendSettings> parse_backend_settings(std::string_view text);

// https, or http to this computer's own addresses only; no user, query or fragment.
Result<std::string> check_service_url(std::string_view url);

// What the local origin answers instead of the build's: the settings module, or a page that says
// why the settings cannot be used. Empty when the file is absent.
struct BackendSetup {
    std::optional<std::string> module;
    std::optional<std::string> problem_page;
    std::optional<std::string> url;  // the service address, when the file was used
};

BackendSetup read_backend_settings(const std::string& path);

// The page script module `js/backend.js` for these settings.
std::string backend_module(const BackendSettings& settings);

}  // namespace slatewise
