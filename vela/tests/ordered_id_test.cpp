// The ordered ids' generator held to the table of cases every client is held to
// (clients/ordered_ids.json), and the ids of long runs of a wandering clock checked to increase
// in vela's order.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "value/order.hpp"
#include "value/ordered_id.hpp"
#include "value/text_form.hpp"
#include "value/uuid_text.hpp"

namespace {

using vela::Vela;

struct Step {
    std::int64_t now_us;
    const char* random;
    std::uint64_t unix_ms;
    std::uint32_t counter;
    const char* id;
};

struct Sequence {
    const char* name;
    bool has_start;
    std::uint64_t start_ms;
    std::uint32_t start_counter;
    std::vector<Step> steps;
};

struct TimeCase {
    const char* vela;
    bool has_time;
    std::uint64_t unix_ms;
};

#include "ordered_id_cases.inc"

const std::vector<Sequence> sequences{ORDERED_ID_SEQUENCES};
const TimeCase time_cases[]{ORDERED_ID_TIMES};
const char* const order_case[]{ORDERED_ID_ORDER};

std::vector<std::uint8_t> bytes_of_hex(const std::string& hex) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

std::string text_of(const vela::UuidBytes& id) {
    char text[vela::uuid_text_size];
    vela::write_uuid(id.data(), text);
    return std::string(text, sizeof text);
}

Vela v(const char* text) { return vela::parse_vela_text(text); }

Vela value_of(const vela::UuidBytes& id) {
    std::uint8_t bytes[vela::uuid_size];
    std::copy(id.begin(), id.end(), bytes);
    return vela::make_global(7, bytes);
}

TEST(OrderedIds, MakeTheTablesIds) {
    ASSERT_FALSE(sequences.empty());
    for (const Sequence& sequence : sequences) {
        SCOPED_TRACE(sequence.name);
        vela::OrderedIdGenerator generator =
            sequence.has_start ? vela::OrderedIdGenerator(sequence.start_ms, sequence.start_counter)
                               : vela::OrderedIdGenerator();
        for (const Step& step : sequence.steps) {
            const std::vector<std::uint8_t> random = bytes_of_hex(step.random);
            ASSERT_EQ(random.size(), vela::ordered_id_random_size);
            const vela::UuidBytes id = generator.next(step.now_us, random.data());
            EXPECT_EQ(text_of(id), step.id) << "at the clock reading " << step.now_us;
            const Vela value = value_of(id);
            EXPECT_TRUE(vela::is_ordered_id(value));
            EXPECT_EQ(vela::ordered_id_time(value), step.unix_ms);
        }
    }
}

TEST(OrderedIds, ReadTheTablesTimesBack) {
    for (const TimeCase& time_case : time_cases) {
        SCOPED_TRACE(time_case.vela);
        const Vela value = v(time_case.vela);
        ASSERT_EQ(vela::is_ordered_id(value), time_case.has_time);
        if (time_case.has_time) {
            EXPECT_EQ(vela::ordered_id_time(value), time_case.unix_ms);
        }
    }
}

TEST(OrderedIds, TheTablesOrderIsVelasOrder) {
    for (std::size_t i = 1; i < std::size(order_case); ++i) {
        EXPECT_LT(vela::compare(v(order_case[i - 1]), v(order_case[i])), 0) << order_case[i];
    }
}

// A clock that mostly stands still or steps forward and now and then jumps back, and a generator
// that starts near the end of its counter now and then: every id sorts after the one before and
// keeps the version and the variant, and its time is never before the clock's reading.
TEST(OrderedIds, IncreaseWhateverTheClockDoes) {
    std::mt19937_64 draw(20240611);
    for (int run = 0; run < 200; ++run) {
        std::int64_t clock = 1767225600000000 + static_cast<std::int64_t>(draw() % 1000000);
        vela::OrderedIdGenerator generator =
            run % 4 == 0 ? vela::OrderedIdGenerator(
                               static_cast<std::uint64_t>(clock / 1000),
                               vela::ordered_id_counter_max - static_cast<std::uint32_t>(draw() % 8))
                         : vela::OrderedIdGenerator();
        std::uint8_t random[vela::ordered_id_random_size];
        std::uint64_t latest_reading = 0;
        Vela previous{};
        for (int i = 0; i < 500; ++i) {
            switch (draw() % 8) {
                case 0: clock -= static_cast<std::int64_t>(draw() % 50000); break;
                case 1:
                case 2: clock += static_cast<std::int64_t>(draw() % 3000); break;
                case 3: clock += 1; break;
                default: break;
            }
            latest_reading = std::max(latest_reading, static_cast<std::uint64_t>(clock / 1000));
            for (std::uint8_t& byte : random) byte = static_cast<std::uint8_t>(draw());
            const Vela value = value_of(generator.next(clock, random));
            ASSERT_TRUE(vela::is_ordered_id(value));
            ASSERT_GE(vela::ordered_id_time(value), latest_reading);
            if (i > 0) {
                ASSERT_LT(vela::compare(previous, value), 0) << "run " << run << ", id " << i;
            }
            previous = value;
        }
    }
}

// Eight generators, as eight backends, make ids in turns drawn at random, each a burst of up to
// 2^13 ids at one clock reading: whichever made them, the ids of a later microsecond sort after
// all those of an earlier one, within a millisecond and across them.
TEST(OrderedIds, GeneratorsInterleaveByTheClock) {
    std::mt19937_64 draw(9562);
    std::vector<vela::OrderedIdGenerator> generators(8);
    std::uint8_t random[vela::ordered_id_random_size];
    std::int64_t clock = 1767225600000000 + 990;
    Vela latest_of_earlier{};  // the greatest id of the readings before this one
    bool any_earlier = false;
    for (int turn = 0; turn < 4000; ++turn) {
        vela::OrderedIdGenerator& generator = generators[draw() % generators.size()];
        const int burst = draw() % 16 == 0 ? 8192 : 1 + static_cast<int>(draw() % 4);
        Vela greatest{};
        for (int i = 0; i < burst; ++i) {
            for (std::uint8_t& byte : random) byte = static_cast<std::uint8_t>(draw());
            const Vela value = value_of(generator.next(clock, random));
            if (any_earlier) {
                ASSERT_LT(vela::compare(latest_of_earlier, value), 0) << "turn " << turn << ", id " << i;
            }
            if (i == 0 || vela::compare(greatest, value) < 0) greatest = value;
        }
        latest_of_earlier = greatest;
        any_earlier = true;
        clock += 1 + static_cast<std::int64_t>(draw() % 3);
    }
}

}  // namespace
