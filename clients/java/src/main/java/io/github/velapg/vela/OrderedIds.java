package io.github.velapg.vela;

import java.security.SecureRandom;
import java.time.Instant;
import java.util.OptionalLong;
import java.util.UUID;
import java.util.function.Consumer;
import java.util.function.LongSupplier;

/**
 * Global ids that keep their order, made in the client before the insert: the same ids as the
 * server's {@code vela_new_global} makes from the same clock and random bytes ({@code
 * clients/ordered_ids.json} of the source tree).
 *
 * <p>An id is a UUID of version 8 (variant 10) laid out for vela's order, which reads the id's
 * bytes from 15 down to 0: the Unix time in milliseconds in bytes 15-10 (byte 15 its most
 * significant), a 26-bit counter around the version and variant bits in bytes 9-6, random bytes
 * 5-0. The counter starts each id from the clock, read in microseconds: its top 12 bits are the
 * microsecond within the millisecond (in steps of 2^-12 ms), the bit below them is clear, its low
 * 13 bits are random (the low 13 bits of a little-endian 32-bit number of random bytes 6-9; each
 * id takes ten random bytes, bytes 0-5 of the id and those four). An id whose time and counter
 * would not exceed the last one's (the same step, or a clock that reads earlier) takes the last
 * counter plus one; past its last value the id takes the next millisecond, at its first step. The
 * ids of one generator always increase, and those of generators in different processes
 * interleave by the microsecond.
 *
 * <p>{@link #newGlobal} uses one generator for the process; an instance is a generator of its own,
 * with a clock and a random source of its choosing. A generator is safe to share between threads.
 */
public final class OrderedIds {
  /** How many random bytes each id takes. */
  public static final int RANDOM_SIZE = 10;

  /** The last time an id holds: 2^48 - 1 milliseconds after the Unix epoch. */
  public static final long TIME_MAX = (1L << 48) - 1;

  private static final int COUNTER_MAX = (1 << 26) - 1;
  private static final int FRACTION_BITS = 12;
  private static final int FRACTION_SHIFT = 26 - FRACTION_BITS;
  private static final int RANDOM_MASK = (1 << 13) - 1;

  private static final OrderedIds PROCESS = new OrderedIds();

  private final LongSupplier clock;
  private final Consumer<byte[]> random;
  private boolean started;
  private long lastMs;
  private int counter;

  /**
   * A generator on the wall clock ({@link Instant#now}, to the microsecond) and a {@link
   * SecureRandom}.
   */
  public OrderedIds() {
    this(OrderedIds::wallClockMicros, new SecureRandom()::nextBytes);
  }

  private static long wallClockMicros() {
    Instant now = Instant.now();
    return now.getEpochSecond() * 1_000_000 + now.getNano() / 1_000;
  }

  /** The counter of the microsecond usInMs of a millisecond: its step, then the random bits. */
  private static int counterOf(int usInMs, int word) {
    return (usInMs << FRACTION_BITS) / 1000 << FRACTION_SHIFT | (word & RANDOM_MASK);
  }

  /**
   * A generator that has made no id yet.
   *
   * @param clock the Unix time in microseconds; a reading before the epoch counts as the epoch,
   *     one past {@link #TIME_MAX} milliseconds as its last microsecond
   * @param random fills the array it is given with random bytes
   */
  public OrderedIds(LongSupplier clock, Consumer<byte[]> random) {
    if (clock == null || random == null) {
      throw new NullPointerException("an OrderedIds needs a clock and a random source");
    }
    this.clock = clock;
    this.random = random;
  }

  /**
   * A generator that goes on from an id of the time {@code lastMs} and the counter given (its
   * low 26 bits), as a test starts one.
   *
   * @throws IllegalArgumentException when {@code lastMs} is not from 0 to {@link #TIME_MAX}
   */
  public OrderedIds(LongSupplier clock, Consumer<byte[]> random, long lastMs, int counter) {
    this(clock, random);
    if (lastMs < 0 || lastMs > TIME_MAX) {
      throw new IllegalArgumentException(
          "the time of an ordered id is from 0 to " + TIME_MAX + " ms, not " + lastMs);
    }
    this.started = true;
    this.lastMs = lastMs;
    this.counter = counter & COUNTER_MAX;
  }

  /** The next id. */
  public UUID nextUuid() {
    byte[] bytes = new byte[RANDOM_SIZE];
    long unixMs;
    int count;
    synchronized (this) {
      random.accept(bytes);
      int word =
          (bytes[6] & 0xff) | (bytes[7] & 0xff) << 8 | (bytes[8] & 0xff) << 16 | bytes[9] << 24;
      long us = Math.max(clock.getAsLong(), 0);
      long now = us / 1000;
      int fresh = counterOf((int) (us % 1000), word);
      if (now > TIME_MAX) {
        now = TIME_MAX;
        fresh = counterOf(999, word);
      }
      if (!started || now > lastMs || (now == lastMs && fresh > counter)) {
        started = true;
        lastMs = now;
        counter = fresh;
      } else if (counter < COUNTER_MAX) {
        counter++;
      } else {
        // The counter ran over: the next millisecond at its first step (at the last time, order
        // is lost).
        lastMs = Math.min(lastMs + 1, TIME_MAX);
        counter = counterOf(0, word);
      }
      unixMs = lastMs;
      count = counter;
    }
    // The UUID's words read its bytes 0-7 and 8-15 big-endian.
    long most = 0;
    for (int i = 0; i < 6; i++) {
      most = most << 8 | (bytes[i] & 0xff);
    }
    most = most << 16 | (0x80L | (count & 0x0f)) << 8 | ((count >>> 4) & 0xff);
    long least = (0x80L | ((count >>> 12) & 0x3f)) << 56 | (long) (count >>> 18) << 48;
    for (int i = 0; i < 6; i++) {
      least |= ((unixMs >>> (8 * i)) & 0xff) << (40 - 8 * i);
    }
    return new UUID(most, least);
  }

  /** The next id, for obj. */
  public Vela nextGlobal(long obj) {
    return Vela.of(obj, nextUuid());
  }

  /**
   * A new global id for obj that sorts after those this process made before with it; the same
   * kind of id as the server's {@code vela_new_global(obj)}.
   */
  public static Vela newGlobal(long obj) {
    return PROCESS.nextGlobal(obj);
  }

  /**
   * The Unix time in milliseconds in an ordered id, as {@code vela_id_time} reads it; empty for a
   * local id and for a UUID that is not of version 8 with the variant 10.
   */
  public static OptionalLong idTimeMs(Vela value) {
    if (value.isLocal()) {
      return OptionalLong.empty();
    }
    UUID id = value.uuid();
    if (id.version() != 8 || (id.getLeastSignificantBits() >>> 62) != 2) {
      return OptionalLong.empty();
    }
    // Bytes 10-15, the low six of the second word, read little-endian.
    return OptionalLong.of(Long.reverseBytes(id.getLeastSignificantBits()) >>> 16);
  }
}
