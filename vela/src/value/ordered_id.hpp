#pragma once
// Global ids that keep their order: RFC 9562 UUIDs of version 8 whose fields are laid out so that
// vela's order (the id as a little-endian 128-bit number, byte 15 first) is the order in which
// they were made.
//
// From the most significant end of that order:
//   bytes 15-10  the Unix time in milliseconds, 48 bits, byte 15 its most significant byte
//   byte 9       counter bits 25-18
//   byte 8       the variant 10 (top two bits), counter bits 17-12
//   byte 7       counter bits 11-4
//   byte 6       the version 8 (high nibble), counter bits 3-0
//   bytes 5-0    random
// The version and the variant are the same in every id, so they do not change the order. Bytes
// 8-15 are never all zero (the variant bit alone is set), so an id made so is never a local id.
//
// The counter starts each id from the clock: its top 12 bits are the fraction of the millisecond
// (the microseconds within it, in steps of 2^-12 ms), its bit 13 is clear and its low 13 bits are
// random, the low 13 bits of a 32-bit little-endian number of random bytes 6-9. So ids that
// different backends make in one millisecond interleave by the time they were made, to the
// microsecond, and a new id goes to the right edge of an index whatever backend made it. An id
// whose time and counter would not exceed those of the one before (the same step of the clock,
// or a clock that reads earlier) takes the counter of the one before plus one: the clear bit
// leaves at least 2^13 ids in one step before the counter reaches the next step's. Past the
// counter's last value the id takes the next millisecond, at its first step. So ids from one
// generator always increase. Each id takes ten random bytes: bytes 0-5 of the id and bytes 6-9,
// of which the counter takes 13 bits. Every client library makes the same bytes from the same
// clock and random bytes (clients/ordered_ids.json).
//
// The time read back is the millisecond alone: the fraction is the clock's only while ids do not
// come faster than their steps.

#include <cstdint>

#include "value/uuid_text.hpp"
#include "value/vela.hpp"

namespace vela {

inline constexpr std::size_t ordered_id_random_size = 10;
inline constexpr std::uint32_t ordered_id_counter_bits = 26;
inline constexpr std::uint32_t ordered_id_counter_max = (1u << ordered_id_counter_bits) - 1;
inline constexpr std::uint32_t ordered_id_fraction_bits = 12;
inline constexpr std::uint32_t ordered_id_random_bits = 13;
inline constexpr std::uint32_t ordered_id_fraction_shift = ordered_id_counter_bits - ordered_id_fraction_bits;
inline constexpr std::uint32_t ordered_id_random_mask = (1u << ordered_id_random_bits) - 1;
inline constexpr std::uint64_t ordered_id_time_max = (std::uint64_t{1} << 48) - 1;

// The id of a time, a counter and six random bytes.
inline UuidBytes ordered_id_layout(std::uint64_t unix_ms, std::uint32_t counter,
                                   const std::uint8_t* random6) noexcept {
    UuidBytes id{};
    for (std::size_t i = 0; i < 6; ++i) {
        id[i] = random6[i];
        id[10 + i] = static_cast<std::uint8_t>(unix_ms >> (8 * i));
    }
    id[6] = static_cast<std::uint8_t>(0x80u | (counter & 0x0Fu));
    id[7] = static_cast<std::uint8_t>(counter >> 4);
    id[8] = static_cast<std::uint8_t>(0x80u | ((counter >> 12) & 0x3Fu));
    id[9] = static_cast<std::uint8_t>(counter >> 18);
    return id;
}

// Whether the id is laid out as ordered_id_layout lays it out: a global id of version 8 with the
// variant 10. A version 8 id of another layout passes too; nothing in the id tells them apart.
inline bool is_ordered_id(const Vela& value) noexcept {
    return !is_local(value) && (value.id[6] & 0xF0u) == 0x80u && (value.id[8] & 0xC0u) == 0x80u;
}

// The time field of an ordered id, in milliseconds since the Unix epoch.
inline std::uint64_t ordered_id_time(const Vela& value) noexcept {
    std::uint64_t unix_ms = 0;
    for (std::size_t i = 0; i < 6; ++i) unix_ms |= std::uint64_t{value.id[10 + i]} << (8 * i);
    return unix_ms;
}

// One generator's state: the time and counter of the last id it made.
class OrderedIdGenerator {
public:
    OrderedIdGenerator() = default;
    // A generator that goes on from an id of the time last_ms and the counter given.
    OrderedIdGenerator(std::uint64_t last_ms, std::uint32_t counter) noexcept
        : started_(true), last_ms_(last_ms), counter_(counter & ordered_id_counter_max) {}

    // The next id at the clock reading now_us (microseconds since the Unix epoch; a reading
    // before the epoch counts as the epoch) with ordered_id_random_size fresh random bytes.
    UuidBytes next(std::int64_t now_us, const std::uint8_t* random) noexcept {
        const std::uint64_t us = now_us < 0 ? 0 : static_cast<std::uint64_t>(now_us);
        std::uint64_t now = us / 1000;
        std::uint32_t counter = counter_of(static_cast<std::uint32_t>(us % 1000), random);
        if (now > ordered_id_time_max) {
            now = ordered_id_time_max;
            counter = counter_of(999, random);
        }
        if (!started_ || now > last_ms_ || (now == last_ms_ && counter > counter_)) {
            started_ = true;
            last_ms_ = now;
            counter_ = counter;
        } else if (counter_ < ordered_id_counter_max) {
            ++counter_;
        } else {
            // The counter ran over: the id borrows the next millisecond, at its first step. At
            // the time field's last value the counter starts there again, and order is no longer
            // kept.
            if (last_ms_ < ordered_id_time_max) ++last_ms_;
            counter_ = counter_of(0, random);
        }
        return ordered_id_layout(last_ms_, counter_, random);
    }

private:
    // The counter of the microsecond us_in_ms of a millisecond: its step, then the random bits.
    static std::uint32_t counter_of(std::uint32_t us_in_ms, const std::uint8_t* random) noexcept {
        const std::uint32_t step = us_in_ms * (1u << ordered_id_fraction_bits) / 1000;
        const std::uint32_t word = std::uint32_t{random[6]} | std::uint32_t{random[7]} << 8 |
                                   std::uint32_t{random[8]} << 16 | std::uint32_t{random[9]} << 24;
        return step << ordered_id_fraction_shift | (word & ordered_id_random_mask);
    }

    bool started_ = false;  // whether it has made an id, or goes on from one
    std::uint64_t last_ms_ = 0;
    std::uint32_t counter_ = 0;
};

}  // namespace vela
