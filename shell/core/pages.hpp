#pragma once
// The application's page store, generated at build time from the page folder.
#include "core/page_store.hpp"

namespace slatewise::generated {
extern const PageStoreTable slatewise_pages;
}
