/*
 * Builds an in-memory picture of the exposed schema from PostgreSQL's system catalogue and answers
 * name lookups against it. One query yields a row per column, and the loader folds those rows into
 * tables, quoting each name through the same connection. Lookups hand out pointers into the
 * catalog's own storage, so the catalog must outlive them.
 */
#include "service/db/catalog.hpp"

#include "service/db/connection.hpp"

namespace slatewise::backend {

const ColumnInfo* TableInfo::find(std::string_view column) const {
    for (const auto& c : columns)
        if (c.name == column) return &c;
    return nullptr;
}

// Keys come in table column order, not index order: for columns (a, b) with primary key (b, a)
// this gives a, b. Empty for views.
std::vector<const ColumnInfo*> TableInfo::primary_key() const {
    std::vector<const ColumnInfo*> key;
    for (const auto& c : columns)
        if (c.primary_key) key.push_back(&c);
    return key;
}

const TableInfo* Catalog::find(std::string_view table) const {
    auto it = tables.find(table);
    return it == tables.end() ? nullptr : &it->second;
}

Catalog load_catalog(Connection& connection) {
    QueryResult result = connection.exec_ok(R"sql(
    select c.relname, a.attname, format_type(a.atttypid, a.atttypmod),
           coalesce(a.attnum = any(i.indkey), false)
    from pg_class c
    join pg_namespace n on n.oid = c.relnamespace
    join pg_attribute a on a.attrelid = c.oid and a.attnum > 0 and not a.attisdropped
    left join pg_index i on i.indrelid = c.oid and i.indisprimary
    where n.nspname = $1 and c.relkind in ('r', 'p', 'v')
    order by c.relname, a.attnum)sql",
                                            {std::string(kExposedSchema)});
    Catalog catalog;
    std::string schema = connection.quote_identifier(std::string(kExposedSchema));
    for (int row = 0; row < result.rows(); ++row) {
        std::string table_name = result.value(row, 0);
        auto& table = catalog.tables[table_name];
        // Only a table's first row finds the name empty, so the table is quoted once however many
        // columns follow.
        if (table.name.empty()) {
            table.name = table_name;
            table.quoted = schema + "." + connection.quote_identifier(table_name);
        }
        ColumnInfo column;
        column.name = result.value(row, 1);
        column.quoted = connection.quote_identifier(column.name);
        column.type = result.value(row, 2);
        column.primary_key = result.value(row, 3) == "t";
        table.columns.push_back(std::move(column));
    }
    return catalog;
}

}  // namespace slatewise::backend
