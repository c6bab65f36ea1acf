// JSON bodies of inserts, upserts and updates against a table of every column type the
// classroom tables use: parsed or refused with a RequestError, nothing else.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/db/catalog.hpp"
#include "service/rest/body.hpp"
#include "service/rest/query.hpp"

namespace {

slatewise::backend::TableInfo make_table() {
    slatewise::backend::TableInfo table;
    table.name = "notes";
    table.quoted = "\"public\".\"notes\"";
    for (const char* type : {"uuid", "text", "integer", "bigint", "boolean", "timestamp with time zone", "jsonb"}) {
        std::string name = std::string("c_") + type;
        for (char& c : name) c = c == ' ' ? '_' : c;
        table.columns.push_back({name, "\"" + name + "\"", type, name == "c_uuid"});
    }
    return table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace slatewise::backend;
    static const TableInfo table = make_table();
    if (size == 0) return 0;
    // First byte: array allowed or not, and whether a `columns=` list names the columns.
    const bool allow_array = data[0] & 1;
    std::optional<std::vector<std::string>> columns;
    if (data[0] & 2) columns = std::vector<std::string>{"c_text", "c_integer", "c_jsonb"};
    const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
    try {
        const WriteBody parsed = parse_write_body(table, body, allow_array, columns);
        if (!allow_array && parsed.row_count > 1) __builtin_trap();
    } catch (const RequestError&) {
    }
    return 0;
}
