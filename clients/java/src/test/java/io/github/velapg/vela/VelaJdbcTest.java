package io.github.velapg.vela;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertInstanceOf;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.StringReader;
import java.sql.Array;
import java.sql.Connection;
import java.sql.PreparedStatement;
import java.sql.ResultSet;
import java.sql.SQLException;
import java.sql.Statement;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;
import java.util.Properties;
import java.util.Random;
import java.util.UUID;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.postgresql.PGConnection;
import org.postgresql.PGResultSetMetaData;
import org.postgresql.copy.CopyManager;
import org.postgresql.core.BaseConnection;

/**
 * The type on pgjdbc connections against a real server: getObject and setObject in text and in
 * binary, arrays, batches and COPY, the server's order, errors.
 */
class VelaJdbcTest {
  private static final String DATABASE = "vela_java_jdbc";

  @BeforeAll
  static void createDatabase() throws SQLException {
    TestServer.createDatabase(DATABASE);
  }

  @AfterAll
  static void dropDatabase() throws SQLException {
    TestServer.dropDatabase(DATABASE);
  }

  /**
   * A connection with the type registered. Binary: parameters and results in binary from the
   * first query on. Else text both ways, the type's OIDs taken out of binary transfer.
   */
  private static Connection connect(boolean binary) throws SQLException {
    Properties properties = new Properties();
    if (binary) {
      properties.setProperty("prepareThreshold", "-1");
    } else {
      try (Connection plain = TestServer.connect(DATABASE)) {
        properties.setProperty("binaryTransferDisable", velaOid(plain) + "," + velaArrayOid(plain));
      }
    }
    Connection connection = TestServer.connect(DATABASE, properties);
    VelaJdbc.register(connection);
    return connection;
  }

  private static int velaOid(Connection connection) throws SQLException {
    try (Statement statement = connection.createStatement();
        ResultSet oid = statement.executeQuery("SELECT 'vela'::regtype::oid")) {
      oid.next();
      return oid.getInt(1);
    }
  }

  private static int velaArrayOid(Connection connection) throws SQLException {
    try (Statement statement = connection.createStatement();
        ResultSet oid = statement.executeQuery("SELECT 'vela[]'::regtype::oid")) {
      oid.next();
      return oid.getInt(1);
    }
  }

  private static void execute(Connection connection, String sql) throws SQLException {
    try (Statement statement = connection.createStatement()) {
      statement.execute(sql);
    }
  }

  private static List<String> serverTexts(Connection connection, String table)
      throws SQLException {
    List<String> texts = new ArrayList<>();
    try (Statement statement = connection.createStatement();
        ResultSet rows = statement.executeQuery("SELECT v::text FROM " + table + " ORDER BY n")) {
      while (rows.next()) {
        texts.add(rows.getString(1));
      }
    }
    return texts;
  }

  private static List<Vela> tableValues() throws Exception {
    List<Vela> values = new ArrayList<>();
    for (String text : Cases.load().texts()) {
      values.add(Vela.parse(text));
    }
    return values;
  }

  @Test
  void tableRoundTripsInTextAndBinary() throws Exception {
    List<Vela> values = tableValues();
    for (boolean binary : new boolean[] {false, true}) {
      String table = binary ? "round_trip_binary" : "round_trip_text";
      try (Connection connection = connect(binary)) {
        BaseConnection base = connection.unwrap(BaseConnection.class);
        assertEquals(binary, base.binaryTransferSend(velaOid(connection)), "binary parameters");
        execute(connection, "CREATE TABLE " + table + " (n int, v vela)");
        try (PreparedStatement insert =
            connection.prepareStatement("INSERT INTO " + table + " VALUES (?, ?)")) {
          for (int n = 0; n < values.size(); n++) {
            insert.setInt(1, n);
            insert.setObject(2, values.get(n));
            insert.executeUpdate();
          }
        }
        assertEquals(Cases.load().texts(), serverTexts(connection, table));
        try (PreparedStatement select =
                connection.prepareStatement("SELECT v, v FROM " + table + " ORDER BY n");
            ResultSet rows = select.executeQuery()) {
          PGResultSetMetaData meta = rows.getMetaData().unwrap(PGResultSetMetaData.class);
          assertEquals(binary ? 1 : 0, meta.getFormat(1), "result format");
          List<Vela> got = new ArrayList<>();
          while (rows.next()) {
            got.add(assertInstanceOf(Vela.class, rows.getObject(1)));
            assertEquals(got.get(got.size() - 1), rows.getObject(2, Vela.class));
            assertEquals(got.get(got.size() - 1).toString(), rows.getString(1));
          }
          assertEquals(values, got);
        }
      }
    }
  }

  @Test
  void binaryParametersAreTheServersBytes() throws Exception {
    try (Connection connection = connect(true);
        PreparedStatement send =
            connection.prepareStatement("SELECT vela_send(?), ?::text, ? = ?::text::vela")) {
      for (Cases.Value c : Cases.load().values) {
        Vela v = Vela.parse(c.text());
        send.setObject(1, v);
        send.setObject(2, v);
        send.setObject(3, v);
        send.setObject(4, v);
        try (ResultSet row = send.executeQuery()) {
          row.next();
          assertArrayEquals(c.binary(), row.getBytes(1), c.text());
          assertEquals(c.text(), row.getString(2));
          assertTrue(row.getBoolean(3), c.text());
        }
      }
    }
  }

  @Test
  void orderOfRandomValuesIsTheServers() throws Exception {
    Random random = new Random(2024);
    List<Vela> values = new ArrayList<>();
    for (int i = 0; i < 2000; i++) {
      // Few objs, so that ids decide often; local and global ids, some with one byte set only.
      long obj = random.nextInt(5) - 2;
      values.add(
          switch (random.nextInt(4)) {
            case 0 -> Vela.of(obj, random.nextLong());
            case 1 -> Vela.of(obj, random.nextInt(3));
            case 2 -> Vela.of(obj, new UUID(random.nextLong(), random.nextLong()));
            default -> Vela.of(obj, new UUID(0, 1L << (random.nextInt(8) * 8)));
          });
    }
    try (Connection connection = connect(true)) {
      execute(connection, "CREATE TABLE random_order (n int, v vela)");
      try (PreparedStatement insert =
          connection.prepareStatement("INSERT INTO random_order VALUES (?, ?)")) {
        for (int n = 0; n < values.size(); n++) {
          insert.setInt(1, n);
          insert.setObject(2, values.get(n));
          insert.addBatch();
        }
        insert.executeBatch();
      }
      List<Vela> ordered = new ArrayList<>();
      try (Statement statement = connection.createStatement();
          ResultSet rows = statement.executeQuery("SELECT v FROM random_order ORDER BY v, n")) {
        while (rows.next()) {
          ordered.add(rows.getObject(1, Vela.class));
        }
      }
      List<Vela> sorted = new ArrayList<>(values);
      Collections.sort(sorted);
      assertEquals(ordered, sorted);
    }
  }

  @Test
  void arraysWithNullsBothWays() throws Exception {
    Vela[] values = {Vela.parse("5:42"), null, Vela.parse("-1:01234567-89ab-cdef-0123-456789abcdef")};
    for (boolean binary : new boolean[] {false, true}) {
      try (Connection connection = connect(binary);
          PreparedStatement echo =
              connection.prepareStatement("SELECT ?::vela[]::text, ?::vela[], '{}'::vela[]")) {
        Array array = VelaJdbc.createArray(connection, values);
        echo.setArray(1, array);
        echo.setArray(2, array);
        try (ResultSet row = echo.executeQuery()) {
          row.next();
          assertEquals("{5:42,NULL,-1:01234567-89ab-cdef-0123-456789abcdef}", row.getString(1));
          assertArrayEquals(values, VelaJdbc.values(row.getArray(2)));
          assertArrayEquals(new Vela[0], VelaJdbc.values(row.getArray(3)));
        }
      }
    }
  }

  @Test
  void arraysOfMoreDimensionsBothWays() throws Exception {
    Vela a = Vela.parse("5:42");
    Vela b = Vela.parse("-1:01234567-89ab-cdef-0123-456789abcdef");
    Vela[][] grid = {{a, null, b}, {null, b, a}};
    String text = "{{5:42,NULL,-1:01234567-89ab-cdef-0123-456789abcdef},"
        + "{NULL,-1:01234567-89ab-cdef-0123-456789abcdef,5:42}}";
    for (boolean binary : new boolean[] {false, true}) {
      try (Connection connection = connect(binary);
          PreparedStatement echo =
              connection.prepareStatement(
                  "SELECT ?::vela[]::text, array_dims(?::vela[]), ?::vela[],"
                      + " '{{{1:1},{NULL}}}'::vela[], '[0:1]={1:1,NULL}'::vela[]")) {
        Array array = VelaJdbc.createArray(connection, grid);
        for (int i = 1; i <= 3; i++) {
          echo.setArray(i, array);
        }
        try (ResultSet row = echo.executeQuery()) {
          row.next();
          assertEquals(text, row.getString(1));
          assertEquals("[1:2][1:3]", row.getString(2));
          assertTrue(Arrays.deepEquals(grid, VelaJdbc.values(row.getArray(3), Vela[][].class)));
          assertTrue(
              Arrays.deepEquals(
                  new Vela[][][] {{{Vela.of(1, 1)}, {null}}},
                  VelaJdbc.values(row.getArray(4), Vela[][][].class)));
          // Lower bounds are not kept: the elements in order.
          assertArrayEquals(new Vela[] {Vela.of(1, 1), null}, VelaJdbc.values(row.getArray(5)));
          // Read with another number of dimensions: an error that says which to use.
          SQLException e = assertThrows(SQLException.class, () -> VelaJdbc.values(row.getArray(3)));
          assertTrue(e.getMessage().contains("Vela[][].class"), e.getMessage());
          e = assertThrows(
              SQLException.class, () -> VelaJdbc.values(row.getArray(5), Vela[][].class));
          assertTrue(e.getMessage().contains("fewer than 2 dimensions"), e.getMessage());
        }
      }
    }
  }

  @Test
  void arraysThatAreNotRectangularAreRefused() throws Exception {
    Vela a = Vela.of(1, 1);
    Object[][] cases = {
      {new Vela[][] {{a, a}, {a}}, "rectangular"},
      {new Vela[][] {{a}, null}, "rectangular"},
      {new Object[] {new Vela[] {a}, a}, "rectangular"},
      {new Object[] {a, new Vela[] {a}}, "rectangular"},
      {new Object[][] {{a, "1:2"}}, "java.lang.String"},
    };
    try (Connection connection = connect(true)) {
      for (Object[] c : cases) {
        SQLException e =
            assertThrows(SQLException.class, () -> VelaJdbc.createArray(connection, (Object[]) c[0]));
        assertEquals("2202E", e.getSQLState());
        assertTrue(e.getMessage().contains((String) c[1]), e.getMessage());
      }
    }
  }

  @Test
  void batchAndCopyOfTenThousandValues() throws Exception {
    Random random = new Random(99);
    List<Vela> values = new ArrayList<>();
    for (int i = 0; i < 10000; i++) {
      values.add(
          random.nextBoolean()
              ? Vela.of(random.nextLong(), random.nextLong())
              : Vela.of(random.nextLong(), new UUID(random.nextLong(), random.nextLong())));
    }
    List<String> texts = values.stream().map(Vela::toString).toList();
    try (Connection connection = connect(true)) {
      execute(connection, "CREATE TABLE batched (n int, v vela); CREATE TABLE copied (n int, v vela)");
      try (PreparedStatement insert =
          connection.prepareStatement("INSERT INTO batched VALUES (?, ?)")) {
        for (int n = 0; n < values.size(); n++) {
          insert.setInt(1, n);
          insert.setObject(2, values.get(n));
          insert.addBatch();
        }
        assertEquals(values.size(), Arrays.stream(insert.executeBatch()).sum());
      }
      assertEquals(texts, serverTexts(connection, "batched"));

      StringBuilder rows = new StringBuilder();
      for (int n = 0; n < values.size(); n++) {
        rows.append(n).append('\t').append(values.get(n)).append('\n');
      }
      CopyManager copy = connection.unwrap(PGConnection.class).getCopyAPI();
      assertEquals(values.size(), copy.copyIn("COPY copied FROM STDIN", new StringReader(rows.toString())));
      assertEquals(texts, serverTexts(connection, "copied"));
    }
  }

  /**
   * What the server sends for another type, read through the class: the texts the table refuses
   * and byte strings of a wrong length are errors, never values.
   */
  @Test
  void malformedResultsAreErrors() throws Exception {
    Properties properties = new Properties();
    properties.setProperty("prepareThreshold", "-1");
    properties.setProperty("binaryTransferDisable", "TEXT"); // text results as text
    try (Connection connection = TestServer.connect(DATABASE, properties)) {
      connection.unwrap(PGConnection.class).addDataType("text", Vela.class);
      try (PreparedStatement echo = connection.prepareStatement("SELECT ?::text")) {
        for (String text : Cases.load().refused) {
          echo.setString(1, text);
          try (ResultSet row = echo.executeQuery()) {
            row.next();
            SQLException e =
                assertThrows(SQLException.class, () -> row.getObject(1, Vela.class), text);
            assertEquals("22P02", e.getSQLState(), text);
          }
        }
      }
      connection.unwrap(PGConnection.class).addDataType("bytea", Vela.class);
      try (PreparedStatement echo = connection.prepareStatement("SELECT ?::bytea")) {
        for (byte[] bytes : Cases.load().refusedBinary) {
          echo.setBytes(1, bytes);
          try (ResultSet row = echo.executeQuery()) {
            row.next();
            SQLException e =
                assertThrows(SQLException.class, () -> row.getObject(1, Vela.class));
            assertEquals("22P03", e.getSQLState());
          }
        }
      }
    }
  }

  @Test
  void registeringWithoutTheTypeIsAClearError() throws Exception {
    try (Connection connection = TestServer.connect(DATABASE)) {
      // Unregistered, the driver's own objects come back, and the helpers say so.
      try (Statement statement = connection.createStatement();
          ResultSet row = statement.executeQuery("SELECT '1:2'::vela, '{1:2}'::vela[]")) {
        row.next();
        SQLException e = assertThrows(SQLException.class, () -> VelaJdbc.get(row, 1));
        assertTrue(e.getMessage().contains("VelaJdbc.register"), e.getMessage());
        e = assertThrows(SQLException.class, () -> VelaJdbc.values(row.getArray(2)));
        assertTrue(e.getMessage().contains("register"), e.getMessage());
      }
      execute(connection, "SET search_path TO pg_catalog"); // the extension's schema not on it
      SQLException e = assertThrows(SQLException.class, () -> VelaJdbc.register(connection));
      assertTrue(e.getMessage().contains("CREATE EXTENSION vela"), e.getMessage());
    }
  }

  @Test
  void nullsAreJavaNulls() throws Exception {
    try (Connection connection = connect(true);
        PreparedStatement echo = connection.prepareStatement("SELECT ?::vela")) {
      echo.setNull(1, java.sql.Types.OTHER);
      try (ResultSet row = echo.executeQuery()) {
        row.next();
        assertNull(row.getObject(1));
        assertNull(VelaJdbc.get(row, 1));
        // The driver hands an SQL NULL to the class when asked for one: an error, never a value.
        SQLException e = assertThrows(SQLException.class, () -> row.getObject(1, Vela.class));
        assertEquals("22004", e.getSQLState(), e.getMessage());
      }
    }
  }

  @Test
  void getOfAnotherTypeIsAClearError() throws Exception {
    for (boolean binary : new boolean[] {false, true}) {
      try (Connection connection = connect(binary);
          Statement statement = connection.createStatement();
          ResultSet row =
              statement.executeQuery("SELECT 'x'::text AS t, '\\x01'::bytea AS b, NULL::bytea")) {
        row.next();
        String[][] cases = {{"1", "text"}, {"2", "bytea"}, {"3", "bytea"}};
        for (String[] c : cases) {
          SQLException e =
              assertThrows(SQLException.class, () -> VelaJdbc.get(row, Integer.parseInt(c[0])));
          assertEquals("42804", e.getSQLState());
          assertTrue(e.getMessage().contains("of type " + c[1] + ", not vela"), e.getMessage());
        }
        SQLException e = assertThrows(SQLException.class, () -> VelaJdbc.get(row, "b"));
        assertTrue(e.getMessage().contains("column 2 is of type bytea"), e.getMessage());
      }
    }
  }
}
