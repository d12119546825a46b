package io.github.velapg.vela;

import java.sql.Connection;
import java.sql.DriverManager;
import java.sql.SQLException;
import java.sql.Statement;
import java.util.Properties;
import org.postgresql.ds.PGSimpleDataSource;

/**
 * Connections to the test cluster that the libpq environment names (PGHOST a socket directory,
 * PGPORT, PGUSER, PGDATABASE). The cluster listens on a unix socket only, which pgjdbc reaches
 * through junixsocket's socket factory.
 */
final class TestServer {
  private TestServer() {}

  static Connection connect(String database, Properties extra) throws SQLException {
    Properties properties = new Properties();
    properties.setProperty("user", env("PGUSER", System.getProperty("user.name")));
    properties.setProperty("socketFactory", "org.newsclub.net.unix.AFUNIXSocketFactory$FactoryArg");
    properties.setProperty(
        "socketFactoryArg",
        env("PGHOST", "/var/run/postgresql") + "/.s.PGSQL." + env("PGPORT", "5432"));
    properties.putAll(extra);
    return DriverManager.getConnection("jdbc:postgresql://localhost/" + database, properties);
  }

  /** pgjdbc's data source for the database, with the settings of {@link #connect}. */
  static PGSimpleDataSource dataSource(String database) {
    PGSimpleDataSource source = new PGSimpleDataSource();
    source.setUser(env("PGUSER", System.getProperty("user.name")));
    source.setDatabaseName(database);
    source.setSocketFactory("org.newsclub.net.unix.AFUNIXSocketFactory$FactoryArg");
    source.setSocketFactoryArg(
        env("PGHOST", "/var/run/postgresql") + "/.s.PGSQL." + env("PGPORT", "5432"));
    return source;
  }

  static Connection connect(String database) throws SQLException {
    return connect(database, new Properties());
  }

  static String database() {
    return env("PGDATABASE", "postgres");
  }

  /** Creates a database of this name afresh, with the extension in it. */
  static void createDatabase(String name) throws SQLException {
    dropDatabase(name);
    try (Connection admin = connect(database());
        Statement statement = admin.createStatement()) {
      statement.execute("CREATE DATABASE " + name);
    }
    try (Connection connection = connect(name);
        Statement statement = connection.createStatement()) {
      statement.execute("CREATE EXTENSION vela");
    }
  }

  static void dropDatabase(String name) throws SQLException {
    try (Connection admin = connect(database());
        Statement statement = admin.createStatement()) {
      statement.execute("DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
    }
  }

  private static String env(String name, String otherwise) {
    String value = System.getenv(name);
    return value == null || value.isEmpty() ? otherwise : value;
  }
}
