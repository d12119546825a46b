# frozen_string_literal: true

require "securerandom"
require "vela"

class Vela
  # Global ids that keep their order, made before the insert: the same ids as the server's
  # vela_new_global makes from the same clock and random bytes (clients/ordered_ids.json).
  #
  # A UUID of version 8 (variant 10) laid out for vela's order, which reads the id's bytes from
  # 15 down to 0: the Unix time in milliseconds in bytes 15-10 (byte 15 its most significant), a
  # 26-bit counter around the version and variant bits in bytes 9-6, random bytes 5-0. The counter
  # starts each id from the clock, read in microseconds: its top 12 bits are the microsecond
  # within the millisecond (in steps of 2^-12 ms), the bit below them is clear, its low 13 bits
  # are random (the low 13 bits of a little-endian 32-bit number of random bytes 6-9; each id
  # takes ten random bytes, bytes 0-5 of the id and those four). An id whose time and counter
  # would not exceed the last one's (the same step, or a clock that reads earlier) takes the last
  # counter plus one; past its last value the id takes the next millisecond, at its first step.
  # The ids of one generator always increase, and those of generators in different processes
  # interleave by the microsecond.
  class OrderedIds
    TIME_MAX = (1 << 48) - 1
    COUNTER_MAX = (1 << 26) - 1
    FRACTION_BITS = 12
    FRACTION_SHIFT = 26 - FRACTION_BITS
    RANDOM_MASK = (1 << 13) - 1
    RANDOM_SIZE = 10

    # clock: gives the Unix time in microseconds (the wall clock by default); random: gives n
    # random bytes as a String (SecureRandom by default); start: [unix_ms, counter] to go on from.
    def initialize(clock: -> { Process.clock_gettime(Process::CLOCK_REALTIME, :microsecond) },
                   random: ->(n) { SecureRandom.random_bytes(n) }, start: nil)
      @clock = clock
      @random = random
      @last_ms, @counter = start.nil? ? [nil, 0] : [start[0], start[1] & COUNTER_MAX]
      @lock = Mutex.new
    end

    # The next id as its UUID text.
    def next_uuid
      random = @random.call(RANDOM_SIZE).b
      raise ArgumentError, "the random source gave #{random.bytesize} bytes, not #{RANDOM_SIZE}" unless random.bytesize == RANDOM_SIZE

      word = random.byteslice(6, 4).unpack1("V")
      unix_ms, counter = @lock.synchronize { step(word) }
      bytes = random.byteslice(0, 6).bytes +
              [0x80 | (counter & 0x0f), (counter >> 4) & 0xff, 0x80 | ((counter >> 12) & 0x3f), counter >> 18] +
              Array.new(6) { |i| (unix_ms >> (8 * i)) & 0xff }
      hex = bytes.pack("C*").unpack1("H*")
      "#{hex[0, 8]}-#{hex[8, 4]}-#{hex[12, 4]}-#{hex[16, 4]}-#{hex[20, 12]}"
    end

    # A new global id for obj.
    def new_global(obj)
      Vela.new(obj, next_uuid)
    end

    private

    def step(word)
      now, us_in_ms = [Integer(@clock.call), 0].max.divmod(1000)
      counter = counter_of(us_in_ms, word)
      now, counter = TIME_MAX, counter_of(999, word) if now > TIME_MAX
      if @last_ms.nil? || now > @last_ms || (now == @last_ms && counter > @counter)
        @last_ms = now
        @counter = counter
      elsif @counter < COUNTER_MAX
        @counter += 1
      else
        # The counter ran over: the next millisecond at its first step (at the last time, order
        # is lost).
        @last_ms = [@last_ms + 1, TIME_MAX].min
        @counter = counter_of(0, word)
      end
      [@last_ms, @counter]
    end

    # The counter of the microsecond us_in_ms of a millisecond: its step, then the random bits.
    def counter_of(us_in_ms, word)
      ((us_in_ms << FRACTION_BITS) / 1000) << FRACTION_SHIFT | (word & RANDOM_MASK)
    end
  end

  PROCESS_IDS = OrderedIds.new
  private_constant :PROCESS_IDS

  # A new global id for obj that sorts after those this process made before; the same kind of id
  # as the server's vela_new_global(obj).
  def self.new_global(obj)
    PROCESS_IDS.new_global(obj)
  end

  # The Unix time in milliseconds in an ordered id, as vela_id_time reads it; nil for a local id
  # and for a UUID that is not of version 8 with the variant 10.
  def id_time_ms
    return nil if local?

    bytes = [uuid.delete("-")].pack("H*").bytes
    return nil unless bytes[6] & 0xf0 == 0x80 && bytes[8] & 0xc0 == 0x80

    bytes[10, 6].each_with_index.sum { |byte, i| byte << (8 * i) }
  end
end
