/*
 * Checks the rule that decides whether a page may use a capture device. Each row pairs a request
 * with the expected verdict, and the one parameterised test hands the request to may_capture
 * together with kLocal. The granted rows ask for sound alone, from the main frame, on a page of
 * the local origin; every refused row breaks one of these conditions.
 */
#include <gtest/gtest.h>

#include "core/permissions/capture_policy.hpp"

namespace slatewise {
namespace {

constexpr LocalOrigin kLocal{"slatewise", "localhost"};

struct CaptureCase {
    const char* name;
    // Rows name just the fields that matter to them; the rest keep the defaults of CaptureRequest.
    CaptureRequest request;
    bool granted;
};

class CapturePolicy : public ::testing::TestWithParam<CaptureCase> {};

TEST_P(CapturePolicy, GivesTheMicrophoneOnlyToTheMainFrameOfALocalPage) {
    EXPECT_EQ(may_capture(GetParam().request, kLocal), GetParam().granted);
}

constexpr const char* kDashboard = "slatewise://localhost/dashboard.html";

INSTANTIATE_TEST_SUITE_P(
    Requests, CapturePolicy,
    ::testing::Values(
        CaptureCase{"MicrophoneOnALocalPage", {.audio = true, .page = kDashboard, .from_main_frame = true}, true},
        CaptureCase{"MicrophoneOnTheBareOrigin",
                    {.audio = true, .page = "slatewise://localhost", .from_main_frame = true},
                    true},
        CaptureCase{"Camera", {.video = true, .page = kDashboard, .from_main_frame = true}, false},
        CaptureCase{
            "MicrophoneWithCamera", {.audio = true, .video = true, .page = kDashboard, .from_main_frame = true}, false},
        CaptureCase{"Screen", {.video = true, .display = true, .page = kDashboard, .from_main_frame = true}, false},
        CaptureCase{"MicrophoneWithScreen",
                    {.audio = true, .display = true, .page = kDashboard, .from_main_frame = true},
                    false},
        CaptureCase{"NoDevice", {.page = kDashboard, .from_main_frame = true}, false},
        CaptureCase{"MicrophoneInASubFrame", {.audio = true, .page = kDashboard, .from_main_frame = false}, false},
        CaptureCase{
            "MicrophoneElsewhere", {.audio = true, .page = "http://127.0.0.1:54321/", .from_main_frame = true}, false},
        CaptureCase{"MicrophoneOnTheLocalSchemeWithAPort",
                    {.audio = true, .page = "slatewise://localhost:8080/", .from_main_frame = true},
                    false},
        CaptureCase{"MicrophoneOnAnotherHostOfTheScheme",
                    {.audio = true, .page = "slatewise://localhost.evil.example/", .from_main_frame = true},
                    false},
        CaptureCase{"MicrophoneOnABlankPage", {.audio = true, .page = "about:blank", .from_main_frame = true}, false},
        CaptureCase{"MicrophoneBeforeAnyPage", {.audio = true, .page = "", .from_main_frame = true}, false}),
    [](const ::testing::TestParamInfo<CaptureCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace slatewise
