#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "capture.hpp"
#include "report_limits.hpp"

namespace backtrace_probe {

using fault::backtrace_detail::CapturedBacktrace;

CapturedBacktrace captured;
int capture_line = 0;  // where inner_stage asks for the capture
int call_line = 0;     // where capture_here calls inner_stage

__attribute__((always_inline)) inline void inner_stage() {
    capture_line = __LINE__ + 1;
    captured = fault::backtrace_detail::capture_backtrace();
}

__attribute__((noinline)) void capture_here() {
    call_line = __LINE__ + 1;
    inner_stage();
    asm volatile("" ::: "memory");
}

// Recursion of depth frames below the call, then the capture.
__attribute__((noinline)) int recurse(int depth) {
    if (depth == 0) {
        captured = fault::backtrace_detail::capture_backtrace();
        return 0;
    }
    const int result = recurse(depth - 1) + 1;
    asm volatile("" ::: "memory");
    return result;
}

}  // namespace backtrace_probe

namespace fault::backtrace_detail {
namespace {

TEST(BacktraceCapture, StartsAtTheCallerOfTheCaptureRoutine) {
    backtrace_probe::capture_here();
    const CapturedBacktrace& backtrace = backtrace_probe::captured;

    ASSERT_GT(backtrace.start_index, 0u);
    ASSERT_LT(backtrace.start_index, backtrace.frames.size());
    const Frame& own = backtrace.frames[backtrace.start_index - 1];
    EXPECT_EQ(own.symbol_address, reinterpret_cast<std::uint64_t>(&capture_backtrace));
    ASSERT_FALSE(own.symbols.empty());
    EXPECT_EQ(own.symbols.back().name, "_ZN5fault16backtrace_detail17capture_backtraceEv");
    for (std::size_t i = 0; i + 1 < backtrace.start_index; ++i) {
        EXPECT_NE(backtrace.frames[i].symbol_address, own.symbol_address) << i;
    }
}

// The caller's frame names the function inlined at the call, then the real function it was
// inlined into, each with the place in this file where the next one in was called.
TEST(BacktraceCapture, ResolvesInlinedAndEnclosingFunctionsOfTheTest) {
    backtrace_probe::capture_here();
    const CapturedBacktrace& backtrace = backtrace_probe::captured;
    ASSERT_LT(backtrace.start_index, backtrace.frames.size());
    const Frame& caller = backtrace.frames[backtrace.start_index];

    EXPECT_EQ(caller.symbol_address, reinterpret_cast<std::uint64_t>(&backtrace_probe::capture_here));
    ASSERT_EQ(caller.symbols.size(), 2u);
    const Symbol& inlined = caller.symbols[0];
    const Symbol& enclosing = caller.symbols[1];
    EXPECT_EQ(inlined.name, "_ZN15backtrace_probe11inner_stageEv");
    EXPECT_EQ(inlined.lineno, static_cast<std::uint32_t>(backtrace_probe::capture_line));
    EXPECT_EQ(enclosing.name, "_ZN15backtrace_probe12capture_hereEv");
    EXPECT_EQ(enclosing.lineno, static_cast<std::uint32_t>(backtrace_probe::call_line));
    EXPECT_EQ(enclosing.addr, reinterpret_cast<std::uint64_t>(&backtrace_probe::capture_here));
    for (const Symbol& symbol : caller.symbols) {
        ASSERT_TRUE(symbol.filename.has_value());
        EXPECT_TRUE(symbol.filename->ends_with("/fault/tests/backtrace/capture_test.cpp"))
            << *symbol.filename;
        EXPECT_TRUE(symbol.colno.has_value());
        EXPECT_TRUE(symbol.addr.has_value());
    }
}

// A function without a linkage name in the debug information (a member of a class with
// internal linkage) goes by its plain DWARF name.
TEST(BacktraceCapture, NamesTheTestBodyFurtherOut) {
    const int line = __LINE__ + 1;
    backtrace_probe::capture_here();
    const CapturedBacktrace& backtrace = backtrace_probe::captured;
    ASSERT_LT(backtrace.start_index + 1, backtrace.frames.size());
    const Frame& body = backtrace.frames[backtrace.start_index + 1];
    ASSERT_EQ(body.symbols.size(), 1u);
    EXPECT_EQ(body.symbols[0].name, "TestBody");
    EXPECT_EQ(body.symbols[0].lineno, static_cast<std::uint32_t>(line));
    EXPECT_TRUE(body.symbols[0].filename->ends_with("capture_test.cpp"));
}

// A later capture of the same place finds what the first resolved, frame by frame, as the
// first found it; the places that differ (this test's own call) are resolved anew.
TEST(BacktraceCapture, LaterCaptureOfTheSamePlaceGivesTheSameSymbols) {
    const auto names = [](const CapturedBacktrace& backtrace) {
        std::vector<std::string> found;
        for (const Frame& frame : backtrace.frames) {
            for (const Symbol& symbol : frame.symbols) {
                found.push_back(symbol.name.value_or("?") + "@" + std::to_string(symbol.lineno.value_or(0)));
            }
            found.push_back("|");
        }
        return found;
    };
    std::vector<std::vector<std::string>> seen;
    for (int i = 0; i < 2; ++i) {
        backtrace_probe::capture_here();
        seen.push_back(names(backtrace_probe::captured));
    }
    EXPECT_EQ(seen[0], seen[1]);
    const int line = __LINE__ + 1;
    backtrace_probe::capture_here();
    const Frame& body = backtrace_probe::captured.frames[backtrace_probe::captured.start_index + 1];
    ASSERT_EQ(body.symbols.size(), 1u);
    EXPECT_EQ(body.symbols[0].lineno, static_cast<std::uint32_t>(line));
}

// A stack deeper than the report keeps: its innermost and outermost frames, and the count of
// those between them; the outermost ones are those of the stack's start.
TEST(BacktraceCapture, KeepsTheInnermostAndOutermostFramesOfADeepStack) {
    backtrace_probe::capture_here();
    const std::size_t shallow = backtrace_probe::captured.frames.size();
    ASSERT_LT(shallow, max_inner_frames);
    const std::string outermost =
        backtrace_probe::captured.frames.back().symbols.empty()
            ? std::string()
            : backtrace_probe::captured.frames.back().symbols.back().name.value_or("");

    backtrace_probe::recurse(5000);
    const CapturedBacktrace& deep = backtrace_probe::captured;
    ASSERT_EQ(deep.frames.size(), max_inner_frames + max_outer_frames);
    EXPECT_EQ(deep.cut, max_inner_frames);
    // This test's own frames below the recursion differ by a few from capture_here's.
    EXPECT_NEAR(static_cast<double>(deep.left_out + deep.frames.size()),
                5000.0 + static_cast<double>(shallow), 4.0);
    for (std::size_t i = deep.start_index; i < max_inner_frames; ++i) {
        ASSERT_FALSE(deep.frames[i].symbols.empty()) << i;
        EXPECT_EQ(deep.frames[i].symbols.back().name, "_ZN15backtrace_probe7recurseEi") << i;
    }
    const std::string deep_outermost = deep.frames.back().symbols.empty()
                                           ? std::string()
                                           : deep.frames.back().symbols.back().name.value_or("");
    EXPECT_EQ(deep_outermost, outermost);
}

// The view of the process made by the first capture is kept; a module loaded after it is taken
// in when one of its addresses turns up.
TEST(BacktraceCapture, ResolvesAModuleLoadedAfterTheFirstCapture) {
    backtrace_probe::capture_here();
    void* module = dlopen(LATE_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    const auto call = reinterpret_cast<void (*)(void (*)())>(dlsym(module, "late_module_call"));
    ASSERT_NE(call, nullptr);
    call([] { backtrace_probe::captured = capture_backtrace(); });

    bool found = false;
    for (const Frame& frame : backtrace_probe::captured.frames) {
        for (const Symbol& symbol : frame.symbols) found = found || symbol.name == "late_module_call";
    }
    EXPECT_TRUE(found);
}

}  // namespace
}  // namespace fault::backtrace_detail
