/*
 * Keeps one process-wide sink pointer, neither owned nor locked; null means none is installed.
 */
#include "core/diagnostics.hpp"

namespace slatewise {
namespace {
DiagnosticSink* installed_sink = nullptr;
}

void set_diagnostic_sink(DiagnosticSink* sink) { installed_sink = sink; }
DiagnosticSink* diagnostic_sink() { return installed_sink; }

}  // namespace slatewise
