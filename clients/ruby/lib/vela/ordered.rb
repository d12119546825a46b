# frozen_string_literal: true

require "securerandom"
require "vela"

class Vela
  # Global ids that keep their order, made before the insert: the same ids as the server's
  # vela_new_global makes from the same clock and random bytes (clients/ordered_ids.json).
  #
  # A UUID of version 8 (variant 10) laid out for vela's order, which reads the id's bytes from
  # 15 down to 0: the Unix time in milliseconds in bytes 15-10 (byte 15 its most significant), a
  # 26-bit counter around the version and variant bits in bytes 9-6, random bytes 5-0. Each id
  # takes ten random bytes: bytes 0-5 of the id and a little-endian 32-bit number whose low 25
  # bits start the counter when the id starts a millisecond. In the same millisecond as the id
  # before (or while the clock reads earlier) the counter counts up; past its last value the id
  # takes the next millisecond. The ids of one generator always increase.
  class OrderedIds
    TIME_MAX = (1 << 48) - 1
    COUNTER_MAX = (1 << 26) - 1
    SEED_MASK = COUNTER_MAX >> 1
    RANDOM_SIZE = 10

    # clock: gives the Unix time in milliseconds (the wall clock by default); random: gives n
    # random bytes as a String (SecureRandom by default); start: [unix_ms, counter] to go on from.
    def initialize(clock: -> { Process.clock_gettime(Process::CLOCK_REALTIME, :millisecond) },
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

      seed = random.byteslice(6, 4).unpack1("V") & SEED_MASK
      unix_ms, counter = @lock.synchronize { step(seed) }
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

    def step(seed)
      now = Integer(@clock.call).clamp(0, TIME_MAX)
      if @last_ms.nil? || now > @last_ms
        @last_ms = now
        @counter = seed
      elsif @counter < COUNTER_MAX
        @counter += 1
      else
        # The counter ran over: the next millisecond (at the last time, order is lost).
        @last_ms = [@last_ms + 1, TIME_MAX].min
        @counter = seed
      end
      [@last_ms, @counter]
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
