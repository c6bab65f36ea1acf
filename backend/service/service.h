#pragma once
// Routes requests to the auth and table APIs, checks the publishable key, answers CORS, and gives
// each HTTP thread its own database connection.
#include <cstdint>
#include <string>
#include <vector>

#include "auth_api.h"
#include "catalog.h"
#include "database.h"
#include "http_types.h"
#include "table_api.h"

namespace slatewise::backend {

inline constexpr std::string_view kClientLibraryPath = "/lib/supabase-js@2.39.7/supabase.js";

struct ServiceSettings {
  ConnectionSettings database;
  std::vector<std::string> allowed_origins;
  std::string publishable_key;
  std::int64_t max_rows = 1000;
};

class Service {
 public:
  Service(ServiceSettings settings, Catalog catalog, AuthSettings auth);

  // Safe to call from many threads at once.
  HttpResponse handle(const HttpRequest& request) const;

 private:
  HttpResponse route(const HttpRequest& request) const;
  HttpResponse preflight(const HttpRequest& request) const;
  bool origin_allowed(std::string_view origin) const;
  bool key_matches(const HttpRequest& request) const;
  Connection& connection() const;

  ServiceSettings settings_;
  Catalog catalog_;
  AuthApi auth_;
  TableApi tables_;
};

}  // namespace slatewise::backend
