package io.github.velapg.vela;

import java.io.PrintWriter;
import java.sql.Connection;
import java.sql.SQLException;
import java.sql.SQLFeatureNotSupportedException;
import java.util.logging.Logger;
import javax.sql.DataSource;

/**
 * A {@link DataSource} that registers the type ({@link VelaJdbc#register}) on every connection it
 * makes: what a connection pool is given as its data source (HikariCP's {@code
 * setDataSource}), so that each physical connection the pool opens is registered once, before
 * the pool hands it out.
 */
public final class VelaDataSource implements DataSource {
  private final DataSource connections;

  /** Wraps the data source that makes the connections (pgjdbc's {@code PGSimpleDataSource}). */
  public VelaDataSource(DataSource connections) {
    if (connections == null) {
      throw new NullPointerException("a VelaDataSource wraps a data source, not null");
    }
    this.connections = connections;
  }

  @Override
  public Connection getConnection() throws SQLException {
    return registered(connections.getConnection());
  }

  @Override
  public Connection getConnection(String user, String password) throws SQLException {
    return registered(connections.getConnection(user, password));
  }

  /** The connection with the type registered, or closed and the error thrown. */
  private static Connection registered(Connection connection) throws SQLException {
    try {
      VelaJdbc.register(connection);
      return connection;
    } catch (SQLException | RuntimeException e) {
      try {
        connection.close();
      } catch (SQLException closing) {
        e.addSuppressed(closing);
      }
      throw e;
    }
  }

  @Override
  public PrintWriter getLogWriter() throws SQLException {
    return connections.getLogWriter();
  }

  @Override
  public void setLogWriter(PrintWriter out) throws SQLException {
    connections.setLogWriter(out);
  }

  @Override
  public void setLoginTimeout(int seconds) throws SQLException {
    connections.setLoginTimeout(seconds);
  }

  @Override
  public int getLoginTimeout() throws SQLException {
    return connections.getLoginTimeout();
  }

  @Override
  public Logger getParentLogger() throws SQLFeatureNotSupportedException {
    return connections.getParentLogger();
  }

  @Override
  public <T> T unwrap(Class<T> type) throws SQLException {
    return type.isInstance(this) ? type.cast(this) : connections.unwrap(type);
  }

  @Override
  public boolean isWrapperFor(Class<?> type) throws SQLException {
    return type.isInstance(this) || connections.isWrapperFor(type);
  }
}
