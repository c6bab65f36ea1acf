// What the GTK 4 backend puts in the environment before GTK starts: the cairo renderer unless the
// user chose one, GL at display open skipped only with that renderer, the user's own GDK flags kept.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/gtk4/start_environment.hpp"

namespace slatewise::gtk4 {
namespace {

struct Case {
    const char* name;
    std::optional<std::string> renderer, debug;            // as the user started the program
    std::optional<std::string> want_renderer, want_debug;  // after set_start_environment
};

std::optional<std::string> read(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

void put(const char* name, const std::optional<std::string>& value) {
    if (value)
        setenv(name, value->c_str(), 1);
    else
        unsetenv(name);
}

class StartEnvironment : public testing::TestWithParam<Case> {};

TEST_P(StartEnvironment, RendererAndGdkFlags) {
    const Case& c = GetParam();
    put("GSK_RENDERER", c.renderer);
    put("GDK_DEBUG", c.debug);
    unsetenv("WEBKIT_DISABLE_COMPOSITING_MODE");
    set_start_environment();
    EXPECT_EQ(read("GSK_RENDERER"), c.want_renderer);
    EXPECT_EQ(read("GDK_DEBUG"), c.want_debug);
    EXPECT_EQ(read("WEBKIT_DISABLE_COMPOSITING_MODE"), std::optional<std::string>("1"));
}

INSTANTIATE_TEST_SUITE_P(Cases, StartEnvironment,
                         testing::Values(Case{"NothingSet", std::nullopt, std::nullopt, "cairo", "gl-disable"},
                                         Case{"UsersFlagsKept", std::nullopt, "nograbs", "cairo", "nograbs:gl-disable"},
                                         Case{"EmptyFlags", std::nullopt, "", "cairo", "gl-disable"},
                                         Case{"UserChoseCairo", "cairo", std::nullopt, "cairo", "gl-disable"},
                                         Case{"UserChoseGlKeepsGl", "ngl", std::nullopt, "ngl", std::nullopt},
                                         Case{"UserChoseGlKeepsTheirFlags", "gl", "nograbs", "gl", "nograbs"}),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace slatewise::gtk4
