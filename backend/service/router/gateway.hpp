#pragma once
// The gateway's own checks, made on every request before any API sees it, and its error shape
// {message, hint}, used whatever the path.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "service/failure.hpp"
#include "service/http/types.hpp"

namespace slatewise::backend {

inline constexpr std::string_view kClientLibraryPath = "/lib/supabase-js@2.39.7/supabase.js";

// Which API a path belongs to: it decides the shape of every error answer but the gateway's.
enum class Api { auth, table, service };
Api api_of(std::string_view path);
// What follows /auth/v1/ or /rest/v1/: the auth route or the table.
std::string_view api_route(std::string_view path);
// A browser opens these itself (the system browser, the provider's redirect): they carry no key.
bool opened_by_browser(const HttpRequest& head);

struct GatewaySettings {
    std::string publishable_key;
    std::uint16_t port = 54321;                // the service answers only to its own address, this port or none
    std::size_t max_target_bytes = 16 * 1024;  // request line's target, query included
    std::size_t max_header_bytes = 32 * 1024;
    std::string listen_address = "127.0.0.1";  // a name it also answers to, for a proxy elsewhere
};

// The head's sizes, its Host, the service's own paths and their methods, and the key. Nothing
// when the request may go on: to an API, or to a path the router answers itself.
std::optional<Failure> gateway_refusal(const HttpRequest& head, const GatewaySettings& settings);

// {message, hint}: the gateway's answer to any failure, and the service's own paths' answer.
HttpResponse gateway_answer(const Failure& failure);

}  // namespace slatewise::backend
