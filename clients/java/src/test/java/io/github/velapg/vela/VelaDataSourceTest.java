package io.github.velapg.vela;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertInstanceOf;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.zaxxer.hikari.HikariConfig;
import com.zaxxer.hikari.HikariDataSource;
import java.sql.Connection;
import java.sql.ResultSet;
import java.sql.SQLException;
import java.sql.Statement;
import java.util.ArrayList;
import java.util.HashSet;
import java.util.List;
import java.util.Set;
import javax.sql.DataSource;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;

/** The data source that registers each connection it makes, as HikariCP's data source. */
class VelaDataSourceTest {
  private static final String DATABASE = "vela_java_pool";
  private static final String EMPTY = "vela_java_pool_empty";

  @BeforeAll
  static void createDatabases() throws SQLException {
    TestServer.createDatabase(DATABASE);
    TestServer.dropDatabase(EMPTY);
    try (Connection admin = TestServer.connect(TestServer.database());
        Statement statement = admin.createStatement()) {
      statement.execute("CREATE DATABASE " + EMPTY);
    }
  }

  @AfterAll
  static void dropDatabases() throws SQLException {
    TestServer.dropDatabase(DATABASE);
    TestServer.dropDatabase(EMPTY);
  }

  /** A vela read through the connection, and the backend it came from. */
  private static int readThrough(Connection connection) throws SQLException {
    try (Statement statement = connection.createStatement();
        ResultSet row = statement.executeQuery("SELECT '5:42'::vela, pg_catalog.pg_backend_pid()")) {
      row.next();
      assertEquals(Vela.of(5, 42), assertInstanceOf(Vela.class, row.getObject(1)));
      return row.getInt(2);
    }
  }

  @Test
  void everyConnectionOfThePoolIsRegistered() throws Exception {
    HikariConfig config = new HikariConfig();
    config.setDataSource(new VelaDataSource(TestServer.dataSource(DATABASE)));
    config.setMaximumPoolSize(3);
    config.setMinimumIdle(0);
    try (HikariDataSource pool = new HikariDataSource(config)) {
      // Three physical connections at once, each new to the pool; then again from the idle ones.
      Set<Integer> backends = new HashSet<>();
      for (int round = 0; round < 2; round++) {
        List<Connection> held = new ArrayList<>();
        try {
          for (int i = 0; i < 3; i++) {
            held.add(pool.getConnection());
            backends.add(readThrough(held.get(i)));
          }
        } finally {
          for (Connection connection : held) {
            connection.close();
          }
        }
      }
      assertEquals(3, backends.size(), "three physical connections, each registered");
    }
  }

  @Test
  void aDatabaseWithoutTheTypeIsAClearErrorAndNoLeftConnection() throws Exception {
    DataSource source = new VelaDataSource(TestServer.dataSource(EMPTY));
    SQLException e = assertThrows(SQLException.class, source::getConnection);
    assertTrue(e.getMessage().contains("CREATE EXTENSION vela"), e.getMessage());
    // The connection that was refused is closed: no backend of it stays in the database.
    try (Connection admin = TestServer.connect(TestServer.database());
        Statement statement = admin.createStatement()) {
      for (int tries = 0; ; tries++) {
        try (ResultSet count =
            statement.executeQuery(
                "SELECT count(*) FROM pg_catalog.pg_stat_activity WHERE datname = '" + EMPTY + "'")) {
          count.next();
          if (count.getInt(1) == 0) {
            break;
          }
        }
        assertTrue(tries < 100, "the refused connection stays open");
        Thread.sleep(50);
      }
    }
  }
}
