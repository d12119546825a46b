// The per-call check of the call boundary in a process whose error context is not initialized:
// each test needs a process of its own, which ctest gives every test case.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "call/boundary.hpp"
#include "fault/error_context.hpp"
#include "host_double.hpp"
#include "nothrow_new.hpp"

namespace {

using host_double::host;

Datum returns_one(FunctionCallInfo) { return Int64GetDatum(1); }
int quick_calls = 0;
bool decides_two(FunctionCallInfo, Datum* result) noexcept {
    ++quick_calls;
    *result = Int64GetDatum(2);
    return true;
}

const std::vector<std::string> check_warnings = {
    "Error context has not been initialized for extension!",
    "Initializing new error context with name 'vela Error Context for unknown extension'",
    "Use fault/error_context.hpp: init_error_handling_for_extension macro in _PG_init() function",
};

class PerCallCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (fault::error_context_state.load() != fault::not_initialized) {
            GTEST_SKIP() << "needs a fresh process: run it through ctest";
        }
        host_double::reset();
    }
    void TearDown() override { nothrow_new::fail = false; }

    static std::vector<host_double::Report> at(int level) {
        std::vector<host_double::Report> found;
        for (const auto& report : host().reports)
            if (report.level == level) found.push_back(report);
        return found;
    }
};

// No report is open when the check faults (no memory for the hook record): the fault is
// contained like one in the operation, and the session goes on.
TEST_F(PerCallCheckTest, FaultInTheCheckIsTheOrdinaryFaultError) {
    nothrow_new::fail = true;
    testing::internal::CaptureStderr();
    Datum result = 0;
    EXPECT_TRUE(
        host_double::ends_in_host_error([&] { result = frame::call_boundary<returns_one>(nullptr); }));
    const std::string standard_error = testing::internal::GetCapturedStderr();
    nothrow_new::fail = false;

    EXPECT_EQ(result, Datum{0}) << "the operation did not run";
    std::vector<std::string> warnings;
    for (const auto& report : at(WARNING)) warnings.push_back(report.message);
    EXPECT_EQ(warnings, check_warnings);
    const auto errors = at(ERROR);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].message, "panic: vela: no memory for the fault hook record");
    EXPECT_EQ(errors[0].sqlstate, ERRCODE_EXTERNAL_ROUTINE_EXCEPTION);
    EXPECT_EQ(errors[0].hint, "find out what vela code caused the panic");
    EXPECT_EQ(errors[0].detail, "some vela code caused a panic");
    EXPECT_EQ(errors[0].file, "zub_panic_handler");
    EXPECT_TRUE(at(FATAL).empty());
    EXPECT_EQ(host().calls.back(), "errfinish");
    // No hook was installed: the fault went to the default handler.
    EXPECT_NE(standard_error.find("no memory for the fault hook record"), std::string::npos);
    EXPECT_EQ(fault::error_context_state.load(), fault::not_initialized);
    ASSERT_EQ(host().contexts.size(), 1u);

    // The next call checks again and goes on from there: the same context, then the operation.
    host_double::reset();
    EXPECT_FALSE(
        host_double::ends_in_host_error([&] { result = frame::call_boundary<returns_one>(nullptr); }));
    EXPECT_EQ(DatumGetInt64(result), 1);
    std::vector<std::string> expected = check_warnings;
    expected.push_back("vela error context initialized");
    EXPECT_EQ(host_double::messages(), expected);
    EXPECT_TRUE(host().contexts.empty()) << "no second context";
    EXPECT_STREQ(fault::error_memory_context()->name, "vela Error Context for unknown extension");
}

// A server error in the check (the context's constructor out of memory) stays the server's.
TEST_F(PerCallCheckTest, ServerErrorInTheCheckIsReThrown) {
    host().context_create_jumps = true;
    EXPECT_TRUE(host_double::ends_in_host_error([] { frame::call_boundary<returns_one>(nullptr); }));
    EXPECT_EQ(host().calls.back(), "pg_re_throw");
    EXPECT_TRUE(at(ERROR).empty());
    EXPECT_TRUE(at(FATAL).empty());
    EXPECT_EQ(fault::error_context_state.load(), fault::not_initialized);
}

// Before the error context is in place, an operation with a quick way goes through the per-call
// check and the whole boundary; once it is, the quick way decides.
TEST_F(PerCallCheckTest, QuickWayWaitsForTheErrorContext) {
    quick_calls = 0;
    Datum result = 0;
    EXPECT_FALSE(host_double::ends_in_host_error(
        [&] { result = frame::call_boundary_quick<decides_two, returns_one>(nullptr); }));
    EXPECT_EQ(DatumGetInt64(result), 1) << "the operation answered";
    EXPECT_EQ(quick_calls, 0);
    std::vector<std::string> expected = check_warnings;
    expected.push_back("vela error context initialized");
    EXPECT_EQ(host_double::messages(), expected);

    host_double::reset();
    EXPECT_FALSE(host_double::ends_in_host_error(
        [&] { result = frame::call_boundary_quick<decides_two, returns_one>(nullptr); }));
    EXPECT_EQ(DatumGetInt64(result), 2);
    EXPECT_EQ(quick_calls, 1);
    EXPECT_TRUE(host().reports.empty());
}

}  // namespace
