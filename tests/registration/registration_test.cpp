// Loads the built module the way the server does and checks what it hands the server.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "host_double.hpp"
#include "sql_functions.hpp"

namespace {

using host_double::host;

// Every SQL-callable export of the extension's list.
#define VELA_EXPORT_NAME(operation) "vela_" #operation,
const char* const sql_functions[] = {VELA_SQL_FUNCTIONS(VELA_EXPORT_NAME)};
#undef VELA_EXPORT_NAME

class ModuleTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        host_double::reset();
        module = dlopen(VELA_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(module, nullptr) << dlerror();
        const auto init = reinterpret_cast<void (*)()>(dlsym(module, "_PG_init"));
        ASSERT_NE(init, nullptr);
        init();
        init_reports = host().reports;
    }

    template <class F>
    static F entry(const char* name) {
        return reinterpret_cast<F>(dlsym(module, name));
    }

    static inline void* module = nullptr;
    static inline std::vector<host_double::Report> init_reports;
};

TEST_F(ModuleTest, MagicBlockMatchesTheServer) {
    const auto magic_func = entry<const Pg_magic_struct* (*)()>("Pg_magic_func");
    ASSERT_NE(magic_func, nullptr);
    const Pg_magic_struct* magic = magic_func();
    EXPECT_EQ(sizeof(Pg_magic_struct), 56u);
    EXPECT_EQ(magic->len, 56);
    EXPECT_EQ(magic->version, 1500);
    EXPECT_EQ(magic->funcmaxargs, 100);
    EXPECT_EQ(magic->indexmaxkeys, 32);
    EXPECT_EQ(magic->namedatalen, 64);
    EXPECT_EQ(magic->float8byval, 1);
    char abi[32] = "PostgreSQL";
    EXPECT_EQ(std::memcmp(magic->abi_extra, abi, sizeof abi), 0);
    EXPECT_EQ(magic_func(), magic);
}

TEST_F(ModuleTest, InitializationUsesTheExtensionsOwnName) {
    ASSERT_EQ(init_reports.size(), 1u);
    EXPECT_EQ(init_reports[0].level, DEBUG5);
    EXPECT_EQ(init_reports[0].message, "vela error context initialized");
    ASSERT_EQ(host().contexts.size(), 1u);
    EXPECT_STREQ(host().contexts[0].name, "vela Error Context for extension vela");
    EXPECT_EQ(host().contexts[0].parent, TopMemoryContext);
}

// The extension's own setting is defined, for every user, before the prefix is reserved: the
// reservation would drop a value set before the library was loaded (ALTER DATABASE ... SET).
TEST_F(ModuleTest, StrictInputIsAUserSettingDefinedBeforeThePrefixIsReserved) {
    const auto& calls = host().calls;
    const auto defined =
        std::find(calls.begin(), calls.end(),
                  "DefineCustomBoolVariable(vela.strict_input," + std::to_string(PGC_USERSET) + ")");
    const auto reserved = std::find(calls.begin(), calls.end(), "MarkGUCPrefixReserved(vela)");
    ASSERT_NE(defined, calls.end());
    ASSERT_NE(reserved, calls.end());
    EXPECT_LT(defined, reserved);
}

TEST_F(ModuleTest, GenericInitializationAfterLoadChangesNothing) {
    const std::size_t calls = host().calls.size();
    entry<void (*)()>("zub_init_error_handling")();
    EXPECT_EQ(host().calls.size(), calls);
    EXPECT_EQ(host().contexts.size(), 1u);
}

TEST_F(ModuleTest, EverySqlFunctionSharesOneVersionOneInfoRecord) {
    const Pg_finfo_record* shared = nullptr;
    for (const char* name : sql_functions) {
        SCOPED_TRACE(name);
        EXPECT_NE(dlsym(module, name), nullptr);
        const auto info = entry<const Pg_finfo_record* (*)()>(("pg_finfo_" + std::string(name)).c_str());
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info()->api_version, 1);
        if (shared == nullptr) shared = info();
        EXPECT_EQ(info(), shared);
    }
}

// _PG_init as the server runs it when a load is cancelled or fails part-way. Each test loads the
// module itself, so it needs a process where no test loaded it before (ctest runs every test
// case in a process of its own).
class LoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (dlopen(VELA_MODULE_PATH, RTLD_NOW | RTLD_NOLOAD) != nullptr) {
            GTEST_SKIP() << "needs a process that has not loaded the module: run it through ctest";
        }
        host_double::reset();
        module_ = dlopen(VELA_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(module_, nullptr) << dlerror();
        init_ = reinterpret_cast<void (*)()>(dlsym(module_, "_PG_init"));
        ASSERT_NE(init_, nullptr);
    }

    // Runs _PG_init; true when it left by the server's error jump.
    bool load() const { return host_double::ends_in_host_error(init_); }

    void* module_ = nullptr;
    void (*init_)() = nullptr;
};

// A cancel that is pending when the load starts waits until the load is done: the DEBUG5
// report's check for interrupts does not act on it, and the next check of the server will.
TEST_F(LoadTest, PendingCancelWaitsUntilTheLoadIsDone) {
    host().cancel_pending = true;
    EXPECT_FALSE(load());
    EXPECT_TRUE(host().cancel_pending);
    EXPECT_EQ(InterruptHoldoffCount, 0u);
    EXPECT_EQ(host_double::messages(), std::vector<std::string>{"vela error context initialized"});
    ASSERT_EQ(host().contexts.size(), 1u);
    EXPECT_STREQ(host().contexts[0].name, "vela Error Context for extension vela");
}

// The server counts a library as loaded only once _PG_init returned, and runs it again at the
// next use after an error. (The double has a server's own enable_backtrace, so the setting is
// not defined here; the server test of the test module's load shows that part.)
TEST_F(LoadTest, LoadLeftByAnErrorRunsAgain) {
    host().context_create_jumps = true;
    InterruptHoldoffCount = 2;  // held by whoever loads the library
    EXPECT_TRUE(load());
    // The server's error reset the count; the holder took nothing off it afterwards.
    EXPECT_EQ(InterruptHoldoffCount, 0u);
    EXPECT_EQ(host().calls.back(), "pg_re_throw");
    EXPECT_TRUE(host().reports.empty());

    host_double::reset();
    InterruptHoldoffCount = 2;
    EXPECT_FALSE(load());
    EXPECT_EQ(InterruptHoldoffCount, 2u);
    EXPECT_EQ(host_double::messages(), std::vector<std::string>{"vela error context initialized"});
    ASSERT_EQ(host().contexts.size(), 1u);
    EXPECT_STREQ(host().contexts[0].name, "vela Error Context for extension vela");
    InterruptHoldoffCount = 0;

    // Loaded now: the fault layer's own entry finds everything in place.
    host_double::reset();
    reinterpret_cast<void (*)()>(dlsym(module_, "zub_init_error_handling"))();
    EXPECT_TRUE(host().calls.empty());
}

}  // namespace
