// vela_new_global makes a global id that keeps its order (ordered_id.hpp) for an object;
// vela_id_time reads the time back out of one.

#include "value/ordered_id.hpp"

#include <time.h>

#include <cstring>

#include "arg_read.hpp"
#include "extension.hpp"
#include "host/report.hpp"
#include "operations.hpp"

namespace vela {

namespace {

// The backend's generator: ids made by one backend increase. Parallel workers are backends of
// their own, each with its own state and its own random bytes.
OrderedIdGenerator backend_generator;

// Random bytes drawn from the server's strong random source in blocks, so that one call of
// pg_strong_random serves many ids.
constexpr std::size_t random_block_ids = 64;
std::uint8_t random_block[random_block_ids * ordered_id_random_size];
std::size_t random_block_used = sizeof random_block;

// The next ordered_id_random_size bytes of the block, drawing a new block when it is spent; null
// when the server's source gave none.
const std::uint8_t* next_random() noexcept {
    if (random_block_used == sizeof random_block) {
        // pg_strong_random reports no error of its own and never jumps.
        if (!pg_strong_random(random_block, sizeof random_block)) return nullptr;
        random_block_used = 0;
    }
    const std::uint8_t* const random = random_block + random_block_used;
    random_block_used += ordered_id_random_size;
    return random;
}

std::int64_t unix_us_now() noexcept {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return std::int64_t{now.tv_sec} * 1000000 + now.tv_nsec / 1000;
}

// Milliseconds from the Unix epoch to the server's, 2000-01-01.
constexpr std::int64_t server_epoch_unix_ms =
    std::int64_t{POSTGRES_EPOCH_JDATE - UNIX_EPOCH_JDATE} * 86400 * 1000;

}  // namespace

Datum new_global(FunctionCallInfo fcinfo, SqlName name) {
    const frame::ArgResult<frame::CallFrame> call = frame::call_frame(fcinfo);
    if (call.is_error()) {
        fault::raise_fault_owned(std::string(name) + " call frame: " + frame::diagnostic_of(call.error()));
    }
    const std::optional<std::int64_t> obj =
        take_arg(frame::arg_value<std::int64_t>(call.value(), 0), origin, name, " argument parsing: ");
    if (!obj) return null_result(fcinfo);

    const std::uint8_t* const random = next_random();
    if (random == nullptr) frame::raise_server_error(origin, name, " could not generate random values");
    const UuidBytes id = backend_generator.next(unix_us_now(), random);

    // Raw host call: nothing but trivially destructible objects is live.
    Vela* const value = static_cast<Vela*>(palloc(sizeof(Vela)));
    if (value == nullptr) frame::raise_server_error(origin, name, " cannot allocate memory for Vela data");
    value->obj = *obj;
    std::memcpy(value->id, id.data(), uuid_size);
    return PointerGetDatum(value);
}

Datum id_time(FunctionCallInfo fcinfo, SqlName name) {
    const Vela* const value = take_vela_arg(fcinfo, 0, name, origin, name, " argument parsing: ");
    // A local id, and a global id that is not laid out as an ordered one, holds no time.
    if (value == nullptr || !is_ordered_id(*value)) return null_result(fcinfo);
    const auto unix_ms = static_cast<std::int64_t>(ordered_id_time(*value));
    return TimestampTzGetDatum((unix_ms - server_epoch_unix_ms) * 1000);
}

}  // namespace vela
