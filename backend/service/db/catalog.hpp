#pragma once
// The tables and columns of the exposed schema, read once from the catalogue. Every name in a
// request is looked up here before it reaches SQL, and SQL only ever sees the quoted form.
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace slatewise::backend {

class Connection;

struct ColumnInfo {
    std::string name;
    std::string quoted;  // quoted by the server's rules
    std::string type;
    bool primary_key = false;
};

struct TableInfo {
    std::string name;
    std::string quoted;  // schema-qualified and quoted
    std::vector<ColumnInfo> columns;

    const ColumnInfo* find(std::string_view column) const;
    std::vector<const ColumnInfo*> primary_key() const;
};

struct Catalog {
    std::map<std::string, TableInfo, std::less<>> tables;
    const TableInfo* find(std::string_view table) const;
};

inline constexpr std::string_view kExposedSchema = "public";

Catalog load_catalog(Connection& connection);

}  // namespace slatewise::backend
