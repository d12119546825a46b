// Loads the built module the way the server does and checks what it hands the server.

#include <dlfcn.h>
#include <gtest/gtest.h>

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
    EXPECT_EQ(init_reports[0].message, "zub error context initialized");
    ASSERT_EQ(host().contexts.size(), 1u);
    EXPECT_STREQ(host().contexts[0].name, "zub Error Context for extension vela");
    EXPECT_EQ(host().contexts[0].parent, TopMemoryContext);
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

}  // namespace
