// Which key value a reference names in a target, and which reference names a key value: the
// translation both sides of a foreign key make, at every end of the key types' ranges. A
// reference that no key of the type can hold names nothing; a key that no reference can hold is
// named by none, so that the referencing and the target side always agree.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include "references/foreign_key.hpp"
#include "value/text_form.hpp"
#include "value/vela.hpp"

namespace {

using vela::Vela;
using vela::references::KeyKind;

std::optional<std::int64_t> integer_key(const char* text, KeyKind kind) {
    const Vela value = vela::parse_vela_text(text);
    const std::optional<Datum> key = vela::references::key_of_reference(value, kind);
    if (!key) return std::nullopt;
    switch (kind) {
        case KeyKind::int2: return DatumGetInt16(*key);
        case KeyKind::int4: return DatumGetInt32(*key);
        default: return DatumGetInt64(*key);
    }
}

TEST(References, LocalIdsNameTheKeysTheirTypeCanHold) {
    struct Case {
        const char* ref;
        KeyKind kind;
        std::optional<std::int64_t> key;
    };
    const Case cases[] = {
        {"5:0", KeyKind::int2, 0},
        {"5:32767", KeyKind::int2, 32767},
        {"5:32768", KeyKind::int2, std::nullopt},
        {"5:2147483647", KeyKind::int4, 2147483647},
        {"5:2147483648", KeyKind::int4, std::nullopt},
        {"5:9223372036854775807", KeyKind::int8, std::numeric_limits<std::int64_t>::max()},
        // The local id's 64 bits are unsigned: 2^63 and above are beyond bigint, not negative.
        {"5:9223372036854775808", KeyKind::int8, std::nullopt},
        {"5:18446744073709551615", KeyKind::int8, std::nullopt},
        {"5:18446744073709551615", KeyKind::int2, std::nullopt},
        // A UUID names no integer key.
        {"5:00000000-0000-0000-0000-000000000001", KeyKind::int8, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ref);
        EXPECT_EQ(integer_key(c.ref, c.kind), c.key);
    }
}

TEST(References, GlobalIdsNameUuidKeysAndLocalIdsNone) {
    const Vela global = vela::parse_vela_text("6:a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11");
    const std::optional<Datum> key = vela::references::key_of_reference(global, KeyKind::uuid);
    ASSERT_TRUE(key);
    EXPECT_EQ(std::memcmp(DatumGetPointer(*key), global.id, vela::uuid_size), 0);
    EXPECT_FALSE(vela::references::key_of_reference(vela::parse_vela_text("6:1"), KeyKind::uuid));
}

TEST(References, KeysNameTheReferencesThatNameThem) {
    for (const std::int64_t id :
         {std::int64_t{0}, std::int64_t{1}, std::int64_t{42}, std::numeric_limits<std::int64_t>::max()}) {
        SCOPED_TRACE(id);
        const std::optional<Vela> ref = vela::references::reference_to(5, KeyKind::int8, Int64GetDatum(id));
        ASSERT_TRUE(ref);
        EXPECT_EQ(ref->obj, 5);
        EXPECT_EQ(integer_key(std::string(vela::format_vela_text(*ref).view()).c_str(), KeyKind::int8), id);
    }
    // A negative key, and a UUID whose last eight bytes are zero (that is a local id's form), are
    // named by no reference.
    EXPECT_FALSE(vela::references::reference_to(5, KeyKind::int8, Int64GetDatum(-1)));
    EXPECT_FALSE(vela::references::reference_to(5, KeyKind::int2, Int16GetDatum(-32768)));
    std::uint8_t low_only[vela::uuid_size] = {1};
    EXPECT_FALSE(vela::references::reference_to(6, KeyKind::uuid, PointerGetDatum(low_only)));
    std::uint8_t full[vela::uuid_size];
    std::memset(full, 0xab, sizeof full);
    const std::optional<Vela> ref = vela::references::reference_to(6, KeyKind::uuid, PointerGetDatum(full));
    ASSERT_TRUE(ref);
    EXPECT_FALSE(vela::is_local(*ref));
    EXPECT_TRUE(vela::references::key_of_reference(*ref, KeyKind::uuid));
}

}  // namespace
