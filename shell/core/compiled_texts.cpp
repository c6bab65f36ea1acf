// The texts the context builder parses. Compiled into each executable on its
// own so that a test build can give it a version that does not parse.
#include "core/context.hpp"

#ifndef SLATEWISE_VERSION_TEXT
#error "SLATEWISE_VERSION_TEXT must be defined by the build"
#endif

namespace slatewise {

const CompiledTexts& compiled_texts() {
    // The development address is recorded for development builds only; nothing loads it.
    static const CompiledTexts texts{SLATEWISE_VERSION_TEXT, "https://pages.slatewise.invalid/"};
    return texts;
}

}  // namespace slatewise
