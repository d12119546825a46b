//! Global ids that keep their order, made before the insert: the same ids as the server's
//! `vela_new_global` makes from the same clock and random bytes (`clients/ordered_ids.json`).
//!
//! A UUID of version 8 (variant 10) laid out for vela's order, which reads the id's bytes from 15
//! down to 0: the Unix time in milliseconds in bytes 15-10 (byte 15 its most significant), a
//! 26-bit counter around the version and variant bits in bytes 9-6, random bytes 5-0. The counter
//! starts each id from the clock, read in microseconds: its top 12 bits are the microsecond
//! within the millisecond (in steps of 2^-12 ms), the bit below them is clear, its low 13 bits
//! are random (the low 13 bits of a little-endian 32-bit number of random bytes 6-9; each id
//! takes ten random bytes, bytes 0-5 of the id and those four). An id whose time and counter
//! would not exceed the last one's (the same step, or a clock that reads earlier) takes the last
//! counter plus one; past its last value the id takes the next millisecond, at its first step.
//! The ids of one generator always increase, and those of generators in different processes
//! interleave by the microsecond.

use std::io::{self, Read};
use std::sync::Mutex;
use std::time::{SystemTime, UNIX_EPOCH};

use crate::{Id, Vela};

const TIME_MAX: u64 = (1 << 48) - 1;
const COUNTER_MAX: u32 = (1 << 26) - 1;
const FRACTION_BITS: u32 = 12;
const FRACTION_SHIFT: u32 = 26 - FRACTION_BITS;
const RANDOM_MASK: u32 = (1 << 13) - 1;
/// How many random bytes each id takes.
pub const RANDOM_SIZE: usize = 10;

type Clock = Box<dyn FnMut() -> i64 + Send>;
type Random = Box<dyn FnMut(&mut [u8]) -> io::Result<()> + Send>;

/// A generator of ordered ids, with its clock (the Unix time in microseconds) and its source of
/// random bytes.
pub struct OrderedIds {
    clock: Clock,
    random: Random,
    last: Option<u64>,
    counter: u32,
}

fn wall_clock_us() -> i64 {
    match SystemTime::now().duration_since(UNIX_EPOCH) {
        Ok(since) => since.as_micros() as i64,
        Err(_) => 0,
    }
}

/// The counter of the microsecond `us_in_ms` of a millisecond: its step, then the random bits.
fn counter_of(us_in_ms: u32, word: u32) -> u32 {
    (((us_in_ms << FRACTION_BITS) / 1000) << FRACTION_SHIFT) | (word & RANDOM_MASK)
}

fn system_random() -> Random {
    let mut file: Option<std::fs::File> = None;
    Box::new(move |buffer: &mut [u8]| {
        if file.is_none() {
            file = Some(std::fs::File::open("/dev/urandom")?);
        }
        file.as_mut().unwrap().read_exact(buffer)
    })
}

impl Default for OrderedIds {
    /// The wall clock (`SystemTime`, to the microsecond) and the system's random source
    /// (`/dev/urandom`).
    fn default() -> OrderedIds {
        OrderedIds::with(Box::new(wall_clock_us), system_random(), None)
    }
}

impl OrderedIds {
    /// A generator with the clock and random source given; `start`, `(unix_ms, counter)`, goes
    /// on from an id of that time and counter.
    pub fn with(
        clock: impl FnMut() -> i64 + Send + 'static,
        random: impl FnMut(&mut [u8]) -> io::Result<()> + Send + 'static,
        start: Option<(u64, u32)>,
    ) -> OrderedIds {
        OrderedIds {
            clock: Box::new(clock),
            random: Box::new(random),
            last: start.map(|(unix_ms, _)| unix_ms),
            counter: start.map_or(0, |(_, counter)| counter & COUNTER_MAX),
        }
    }

    /// The next id's 16 bytes.
    pub fn next_uuid(&mut self) -> io::Result<[u8; 16]> {
        let mut random = [0u8; RANDOM_SIZE];
        (self.random)(&mut random)?;
        let word = u32::from_le_bytes([random[6], random[7], random[8], random[9]]);
        let us = (self.clock)().max(0) as u64;
        let (mut now, mut counter) = (us / 1000, counter_of((us % 1000) as u32, word));
        if now > TIME_MAX {
            (now, counter) = (TIME_MAX, counter_of(999, word));
        }
        match self.last {
            Some(last) if now < last || (now == last && counter <= self.counter) => {
                if self.counter < COUNTER_MAX {
                    self.counter += 1;
                } else {
                    // The counter ran over: the next millisecond at its first step (at the last
                    // time, order is lost).
                    self.last = Some((last + 1).min(TIME_MAX));
                    self.counter = counter_of(0, word);
                }
            }
            _ => {
                self.last = Some(now);
                self.counter = counter;
            }
        }
        let (unix_ms, counter) = (self.last.unwrap_or(0), self.counter);
        let mut id = [0u8; 16];
        id[..6].copy_from_slice(&random[..6]);
        id[6] = 0x80 | (counter & 0x0f) as u8;
        id[7] = (counter >> 4) as u8;
        id[8] = 0x80 | ((counter >> 12) & 0x3f) as u8;
        id[9] = (counter >> 18) as u8;
        id[10..].copy_from_slice(&unix_ms.to_le_bytes()[..6]);
        Ok(id)
    }

    /// A new global id for `obj`.
    pub fn new_global(&mut self, obj: i64) -> io::Result<Vela> {
        Ok(Vela::from_uuid(obj, self.next_uuid()?))
    }
}

static PROCESS: Mutex<Option<OrderedIds>> = Mutex::new(None);

/// A new global id for `obj` that sorts after those this process made before; the same kind of
/// id as the server's `vela_new_global(obj)`. An error only when the system gives no random bytes.
pub fn new_global(obj: i64) -> io::Result<Vela> {
    let mut process = PROCESS
        .lock()
        .unwrap_or_else(|poisoned| poisoned.into_inner());
    process
        .get_or_insert_with(OrderedIds::default)
        .new_global(obj)
}

impl Vela {
    /// The Unix time in milliseconds in an ordered id, as `vela_id_time` reads it; `None` for a
    /// local id and for a UUID that is not of version 8 with the variant 10.
    pub fn id_time_ms(&self) -> Option<u64> {
        match self.id() {
            Id::Global(id) if id[6] & 0xf0 == 0x80 && id[8] & 0xc0 == 0x80 => {
                let mut time = [0u8; 8];
                time[..6].copy_from_slice(&id[10..]);
                Some(u64::from_le_bytes(time))
            }
            _ => None,
        }
    }
}
