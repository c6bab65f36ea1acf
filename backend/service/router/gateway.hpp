#pragma once
// The gateway's own checks, made on every request before any API sees it, and its error shape
// {message, hint}, used whatever the path.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "service/config/settings.hpp"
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

// The head's sizes, its Host, the service's own paths and their methods, and the key. Nothing
// when the request may go on: to an API, or to a path the router answers itself.
std::optional<Failure> gateway_refusal(const HttpRequest& head, const Settings& settings);

// Whether the gateway checks the publishable key on this request (an API's path, but not a
// preflight): every such request that reaches an API carries the right key.
bool key_checked(const HttpRequest& head);

// {message, hint}: the gateway's answer to any failure, and the service's own paths' answer.
HttpResponse gateway_answer(const Failure& failure);

}  // namespace slatewise::backend
