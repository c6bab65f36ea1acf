#pragma once
// The application context: everything the shell needs to run this application,
// built once from compiled-in constants on the context-builder thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/asset_resolution.hpp"
#include "core/backend_settings.hpp"
#include "core/config.hpp"
#include "core/page_store.hpp"
#include "core/permissions/grant.hpp"
#include "core/semver.hpp"

namespace slatewise {

struct PackageInfo {
    std::string name;
    SemVer version;
    std::string authors;
    std::string description;
    std::string package_name;
};

// 8-bit RGBA pixels, rows top to bottom, referenced without copying.
struct Icon {
    const std::uint8_t* rgba = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct AppContext {
    AppConfig config;
    PackageInfo package;
    Grant permissions;  // what the window's pages may invoke
    AssetRecord assets;
    BackendSetup backend;  // this computer's service settings, read at start-up
    Icon default_icon;
    std::optional<Icon> app_icon;
    std::optional<std::string> global_script;
    CommandPattern pattern = CommandPattern::plain;
};

// The compiled-in texts that the builder parses (a test build swaps them).
struct CompiledTexts {
    std::string_view version;
    std::string_view dev_url;
};
const CompiledTexts& compiled_texts();

// Builds the whole context. Throws std::invalid_argument if a compiled-in
// text does not parse; the caller treats that as a fatal error of its thread.
AppContext build_context(const PageStoreTable& pages, const CompiledTexts& texts);

}  // namespace slatewise
