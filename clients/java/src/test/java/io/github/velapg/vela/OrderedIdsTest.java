package io.github.velapg.vela;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.sql.Connection;
import java.sql.PreparedStatement;
import java.sql.ResultSet;
import java.sql.SQLException;
import java.util.ArrayList;
import java.util.Collections;
import java.util.HexFormat;
import java.util.Iterator;
import java.util.List;
import java.util.Map;
import java.util.OptionalLong;
import java.util.Random;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;

/**
 * The ordered ids' generator against the table of cases every client and the server are held to
 * (clients/ordered_ids.json): the ids made from each clock reading and random bytes, the times
 * read back, the order; and against the server: its vela_id_time reads the client's ids, and ids
 * made in turn by the client and by vela_new_global, a few milliseconds apart, sort on the server
 * in the order they were made.
 */
class OrderedIdsTest {
  private static final String DATABASE = "vela_java_ordered";
  private static final HexFormat HEX = HexFormat.of();

  // A JSON string, or an integer outside one.
  private static final Pattern TOKEN = Pattern.compile("\"(?:[^\"\\\\]|\\\\.)*\"|-?[0-9]+");

  private static Map<String, Object> table;

  /**
   * The table, its integers read as their texts (the tests' JSON reader reads strings, lists,
   * objects and null).
   */
  @SuppressWarnings("unchecked")
  private static synchronized Map<String, Object> table() throws IOException {
    if (table == null) {
      String source = System.getenv("VELA_SOURCE_DIR");
      Path dir = Path.of(source != null && !source.isEmpty() ? source : "").toAbsolutePath();
      while (dir.getParent() != null && !Files.exists(dir.resolve("clients/ordered_ids.json"))) {
        dir = dir.getParent();
      }
      String text =
          Files.readString(dir.resolve("clients/ordered_ids.json"), StandardCharsets.UTF_8);
      String quoted =
          TOKEN
              .matcher(text)
              .replaceAll(
                  m ->
                      Matcher.quoteReplacement(
                          m.group().startsWith("\"") ? m.group() : '"' + m.group() + '"'));
      table = (Map<String, Object>) Json.parse(quoted);
    }
    return table;
  }

  @SuppressWarnings("unchecked")
  private static List<Map<String, Object>> list(String name) throws IOException {
    return (List<Map<String, Object>>) table().get(name);
  }

  private static long number(Map<String, Object> object, String name) {
    return Long.parseLong((String) object.get(name));
  }

  /** A generator that starts as the sequence says and is handed its steps' readings and bytes. */
  @SuppressWarnings("unchecked")
  private static OrderedIds generatorOf(Map<String, Object> sequence) {
    List<Map<String, Object>> steps = (List<Map<String, Object>>) sequence.get("steps");
    Iterator<Long> readings = steps.stream().map(step -> number(step, "now_us")).iterator();
    Iterator<byte[]> draws =
        steps.stream().map(step -> HEX.parseHex((String) step.get("random"))).iterator();
    Map<String, Object> start = (Map<String, Object>) sequence.get("start");
    if (start == null) {
      return new OrderedIds(readings::next, into -> fill(into, draws.next()));
    }
    return new OrderedIds(
        readings::next,
        into -> fill(into, draws.next()),
        number(start, "unix_ms"),
        (int) number(start, "counter"));
  }

  private static void fill(byte[] into, byte[] drawn) {
    assertEquals(OrderedIds.RANDOM_SIZE, into.length);
    System.arraycopy(drawn, 0, into, 0, into.length);
  }

  @Test
  @SuppressWarnings("unchecked")
  void sequencesOfTheTable() throws Exception {
    for (Map<String, Object> sequence : list("sequences")) {
      OrderedIds generator = generatorOf(sequence);
      Vela before = null;
      for (Map<String, Object> step : (List<Map<String, Object>>) sequence.get("steps")) {
        String at = sequence.get("name") + ": at " + step.get("now_us");
        Vela made = generator.nextGlobal(7);
        assertEquals(step.get("id"), made.uuid().toString(), at);
        assertEquals(8, made.uuid().version(), at);
        assertEquals(2, made.uuid().variant(), at);
        assertEquals(OptionalLong.of(number(step, "unix_ms")), OrderedIds.idTimeMs(made), at);
        if (before != null) {
          assertTrue(before.compareTo(made) < 0, at);
        }
        before = made;
      }
    }
  }

  @Test
  void timesOfTheTable() throws Exception {
    for (Map<String, Object> c : list("times")) {
      String text = (String) c.get("vela");
      OptionalLong expected =
          c.get("unix_ms") == null ? OptionalLong.empty() : OptionalLong.of(number(c, "unix_ms"));
      assertEquals(expected, OrderedIds.idTimeMs(Vela.parse(text)), text);
    }
  }

  @Test
  @SuppressWarnings("unchecked")
  void orderOfTheTable() throws Exception {
    List<Vela> values = new ArrayList<>();
    for (Object text : (List<Object>) table().get("order")) {
      values.add(Vela.parse((String) text));
    }
    List<Vela> shuffled = new ArrayList<>(values);
    Collections.shuffle(shuffled, new Random(3));
    Collections.sort(shuffled);
    assertEquals(values, shuffled);
  }

  @Test
  void startOutsideTheTimeFieldIsRefused() {
    for (long lastMs : new long[] {-1, OrderedIds.TIME_MAX + 1, Long.MIN_VALUE}) {
      IllegalArgumentException e =
          assertThrows(
              IllegalArgumentException.class,
              () -> new OrderedIds(() -> 0, into -> {}, lastMs, 0),
              Long.toString(lastMs));
      assertTrue(e.getMessage().contains("ordered id"), e.getMessage());
    }
  }

  @Test
  void aGeneratorSharedBetweenThreadsLosesNoCount() throws Exception {
    // A fixed clock and random bytes of zero: the ids differ in their counter alone, so a lost
    // count would make two threads an id alike.
    long us = 1767225600000000L;
    OrderedIds shared = new OrderedIds(() -> us, into -> {});
    int threads = 4;
    int each = 20_000;
    List<List<Vela>> made = new ArrayList<>();
    List<Thread> running = new ArrayList<>();
    for (int t = 0; t < threads; t++) {
      List<Vela> mine = new ArrayList<>();
      made.add(mine);
      running.add(
          new Thread(
              () -> {
                for (int i = 0; i < each; i++) {
                  mine.add(shared.nextGlobal(5));
                }
              }));
    }
    running.forEach(Thread::start);
    for (Thread thread : running) {
      thread.join();
    }
    List<Vela> all = new ArrayList<>();
    for (List<Vela> mine : made) {
      for (int i = 1; i < mine.size(); i++) {
        assertTrue(mine.get(i - 1).compareTo(mine.get(i)) < 0, mine.get(i).toString());
      }
      all.addAll(mine);
    }
    assertEquals(threads * each, all.stream().distinct().count());
    // The counters 0 to threads * each - 1, each once.
    long ms = us / 1000;
    assertEquals(new OrderedIds(() -> us, into -> {}).nextGlobal(5), Collections.min(all));
    assertEquals(
        new OrderedIds(() -> us, into -> {}, ms, threads * each - 2).nextGlobal(5),
        Collections.max(all));
  }

  // Against the server.

  @BeforeAll
  static void createDatabase() throws SQLException {
    TestServer.createDatabase(DATABASE);
  }

  @AfterAll
  static void dropDatabase() throws SQLException {
    TestServer.dropDatabase(DATABASE);
  }

  @Test
  void theServerReadsTheClientsTimes() throws Exception {
    List<Vela> made = new ArrayList<>();
    List<String> texts = new ArrayList<>();
    for (int i = 0; i < 50; i++) {
      made.add(OrderedIds.newGlobal(5));
      texts.add(made.get(i).toString());
    }
    List<Long> found = new ArrayList<>();
    try (Connection connection = TestServer.connect(DATABASE);
        PreparedStatement query =
            connection.prepareStatement(
                "SELECT (extract(epoch FROM vela_id_time(u.v)) * 1000)::bigint"
                    + " FROM unnest(?::text[]::vela[]) WITH ORDINALITY AS u(v, n) ORDER BY u.n")) {
      query.setArray(1, connection.createArrayOf("text", texts.toArray()));
      try (ResultSet rows = query.executeQuery()) {
        while (rows.next()) {
          found.add(rows.getLong(1));
        }
      }
    }
    assertEquals(made.stream().map(v -> OrderedIds.idTimeMs(v).getAsLong()).toList(), found);
    List<Vela> sorted = new ArrayList<>(made);
    Collections.sort(sorted);
    assertEquals(made, sorted);
  }

  @Test
  void clientAndServerIdsMadeInTurnSortInOrder() throws Exception {
    List<String> made = new ArrayList<>();
    List<String> found = new ArrayList<>();
    try (Connection connection = TestServer.connect(DATABASE)) {
      try (PreparedStatement server =
          connection.prepareStatement("SELECT vela_new_global(5)::text")) {
        for (int turn = 0; turn < 10; turn++) {
          if (turn % 2 == 1) {
            try (ResultSet row = server.executeQuery()) {
              row.next();
              made.add(row.getString(1));
            }
          } else {
            made.add(OrderedIds.newGlobal(5).toString());
          }
          Thread.sleep(3);
        }
      }
      try (PreparedStatement query =
          connection.prepareStatement(
              "SELECT u.v::text FROM unnest(?::text[]::vela[]) AS u(v) ORDER BY u.v")) {
        query.setArray(1, connection.createArrayOf("text", made.toArray()));
        try (ResultSet rows = query.executeQuery()) {
          while (rows.next()) {
            found.add(rows.getString(1));
          }
        }
      }
    }
    assertEquals(made, found);
  }
}
