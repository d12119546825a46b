#pragma once
// Calls of the SQL-callable exports as the server makes them, for the unit tests.

#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "host/server.hpp"
#include "sql_functions.hpp"

#define VELA_DECLARE_EXPORT(operation) extern "C" Datum vela_##operation(FunctionCallInfo);
VELA_SQL_FUNCTIONS(VELA_DECLARE_EXPORT)
#undef VELA_DECLARE_EXPORT

namespace vela_test {

using Function = Datum (*)(FunctionCallInfo);

struct Arg {
    Datum value;
    bool isnull;
};
inline const Arg null_arg{0, true};
inline Arg pointer(const void* p) { return Arg{PointerGetDatum(p), false}; }
inline Arg integer(std::int64_t n) { return Arg{Int64GetDatum(n), false}; }

// A call frame as the server builds it, the way LOCAL_FCINFO lays it out.
class Frame {
public:
    Frame(std::initializer_list<Arg> args, bool strict = true) {
        std::memset(&storage_, 0, sizeof storage_);
        flinfo_.fn_strict = strict;
        info()->flinfo = &flinfo_;
        info()->nargs = static_cast<short>(args.size());
        int i = 0;
        for (const Arg& arg : args) info()->args[i++] = NullableDatum{arg.value, arg.isnull};
    }
    FunctionCallInfo info() { return &storage_.fcinfo; }
    Datum call(Function function) { return function(info()); }

private:
    FmgrInfo flinfo_{};
    union {
        FunctionCallInfoBaseData fcinfo;
        char fcinfo_data[SizeForFunctionCallInfo(3)];
    } storage_;
};

}  // namespace vela_test
