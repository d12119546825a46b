package io.github.velapg.vela;

import java.sql.Array;
import java.sql.Connection;
import java.sql.ResultSet;
import java.sql.SQLException;
import java.sql.Statement;
import java.util.ArrayList;
import java.util.List;
import org.postgresql.PGConnection;

/** The {@code vela} type on pgjdbc connections. */
public final class VelaJdbc {
  private VelaJdbc() {}

  /**
   * Registers {@link Vela} for the type {@code vela} on a connection (the extension's schema on
   * its search path): {@code getObject} then returns {@code Vela} values (also inside arrays),
   * {@code setObject} sends them, and the driver transfers them in binary where it transfers
   * binary (see the README).
   *
   * @throws SQLException when the connection is no pgjdbc connection or the database has no
   *     type {@code vela}
   */
  public static void register(Connection connection) throws SQLException {
    PGConnection pg = connection.unwrap(PGConnection.class);
    try (Statement statement = connection.createStatement();
        ResultSet found =
            statement.executeQuery("SELECT pg_catalog.to_regtype('vela') IS NOT NULL")) {
      if (!found.next() || !found.getBoolean(1)) {
        throw new SQLException(
            "this database has no type vela on the search path (CREATE EXTENSION vela)", "42704");
      }
    }
    pg.addDataType(Vela.TYPE_NAME, Vela.class);
  }

  /**
   * The {@code vela} value of a column, {@code null} for an SQL NULL.
   *
   * <p>Use it in place of {@code getObject(column, Vela.class)}, which pgjdbc answers for a column
   * of another type with a {@code ClassCastException} of its own.
   *
   * @throws SQLException (SQLSTATE 42804) when the column is of another type, naming it; when the
   *     type is not registered on the connection
   */
  public static Vela get(ResultSet row, int column) throws SQLException {
    String type = row.getMetaData().getColumnTypeName(column);
    if (!Vela.TYPE_NAME.equals(type)) {
      throw new SQLException(
          "column "
              + column
              + " is of type "
              + type
              + ", not vela: a Vela is read from a vela column only",
          "42804");
    }
    Object value = row.getObject(column);
    if (value == null || value instanceof Vela) {
      return (Vela) value;
    }
    throw new SQLException(
        "column "
            + column
            + " came back as "
            + value.getClass().getName()
            + ", not Vela: register the type on the connection first (VelaJdbc.register)");
  }

  /** {@link #get(ResultSet, int)} by the column's label. */
  public static Vela get(ResultSet row, String label) throws SQLException {
    return get(row, row.findColumn(label));
  }

  /** A {@code vela[]} of the values, nulls allowed, for {@code setArray} or {@code setObject}. */
  public static Array createArray(Connection connection, Vela... values) throws SQLException {
    return connection.createArrayOf(Vela.TYPE_NAME, values);
  }

  /**
   * A {@code vela[]} of two dimensions or more, from nested arrays: {@code Vela[][]} (rows of one
   * length), {@code Vela[][][]}, and so on, with nulls allowed as elements.
   *
   * @throws SQLException (SQLSTATE 2202E) when the nested arrays are not rectangular (rows of
   *     different lengths, a row that is null, values at different depths) or hold anything but
   *     Vela values and nulls
   */
  public static Array createArray(Connection connection, Object[] values) throws SQLException {
    List<Integer> lengths = new ArrayList<>();
    for (Object[] row = values; ; row = (Object[]) row[0]) {
      lengths.add(row.length);
      if (row.length == 0 || !(row[0] instanceof Object[])) {
        break;
      }
    }
    checkRectangular(values, 0, lengths);
    return connection.createArrayOf(Vela.TYPE_NAME, values);
  }

  private static void checkRectangular(Object[] values, int depth, List<Integer> lengths)
      throws SQLException {
    if (values.length != lengths.get(depth)) {
      throw new SQLException(
          "a vela[] must be rectangular: a dimension of "
              + lengths.get(depth)
              + " and one of "
              + values.length
              + " at depth "
              + (depth + 1),
          "2202E");
    }
    boolean rows = depth + 1 < lengths.size();
    for (Object value : values) {
      if (rows && value instanceof Object[]) {
        checkRectangular((Object[]) value, depth + 1, lengths);
      } else if (rows || value instanceof Object[]) {
        throw new SQLException(
            "a vela[] must be rectangular: "
                + (value == null ? "null" : value.getClass().getSimpleName())
                + " where the other "
                + (rows ? "rows are arrays" : "elements are Vela or null")
                + ", at depth "
                + (depth + 1),
            "2202E");
      } else if (value != null && !(value instanceof Vela)) {
        throw new SQLException(
            "a vela[] holds Vela values and nulls, not " + value.getClass().getName(), "2202E");
      }
    }
  }

  /**
   * The elements of a one-dimensional {@code vela[]} result ({@code getArray}) as values, nulls
   * kept. An array of more dimensions is read with {@link #values(Array, Class)}.
   *
   * @throws SQLException when an element is no {@code vela} value, or the array has more than one
   *     dimension
   */
  public static Vela[] values(Array array) throws SQLException {
    return values(array, Vela[].class);
  }

  /**
   * The elements of a {@code vela[]} result of any number of dimensions, as the nested Java
   * arrays of {@code shape}: {@code Vela[].class} for one dimension, {@code Vela[][].class} for
   * two (an array of rows), and so on; nulls kept, lower bounds not. An empty {@code vela[]}
   * (which has no dimensions) is an empty array of any shape.
   *
   * @throws SQLException (SQLSTATE 2202E) when the array has another number of dimensions than
   *     {@code shape}, or an element is no {@code vela} value
   * @throws IllegalArgumentException when {@code shape} is no array class of {@code Vela}
   */
  public static <T> T values(Array array, Class<T> shape) throws SQLException {
    int dimensions = 0;
    Class<?> element = shape;
    while (element.isArray()) {
      element = element.getComponentType();
      dimensions++;
    }
    if (element != Vela.class || dimensions == 0) {
      throw new IllegalArgumentException("a shape is Vela[].class, Vela[][].class, ..., not " + shape);
    }
    return shape.cast(nested(array.getArray(), shape, dimensions));
  }

  private static Object nested(Object elements, Class<?> type, int dimensions)
      throws SQLException {
    if (!(elements instanceof Object[])) {
      throw new SQLException(
          "a vela[] of fewer than "
              + dimensions
              + " dimensions: "
              + elements
              + " where the shape has a row",
          "2202E");
    }
    Object[] objects = (Object[]) elements;
    Class<?> component = type.getComponentType();
    Object values = java.lang.reflect.Array.newInstance(component, objects.length);
    for (int i = 0; i < objects.length; i++) {
      Object value = objects[i];
      if (component != Vela.class) {
        value = nested(value, component, dimensions);
      } else if (value instanceof Object[]) {
        throw new SQLException(
            "a vela[] of more dimensions than "
                + dimensions
                + ": read it with VelaJdbc.values(array, Vela"
                + "[]".repeat(dimensions + 1)
                + ".class)",
            "2202E");
      } else if (value != null && !(value instanceof Vela)) {
        throw new SQLException(
            "a vela[] element came back as "
                + value.getClass().getName()
                + ", not Vela: register the type on the connection first");
      }
      java.lang.reflect.Array.set(values, i, value);
    }
    return values;
  }
}
