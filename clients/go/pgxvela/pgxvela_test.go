package pgxvela_test

import (
	"bytes"
	"context"
	"encoding/binary"
	"encoding/hex"
	"math/rand"
	"sort"
	"strings"
	"testing"

	"github.com/jackc/pgtype"
	"github.com/jackc/pgx/v4"
	"github.com/jackc/pgx/v4/pgxpool"

	vela "github.com/velapg/vela-go"
	"github.com/velapg/vela-go/internal/cases"
	"github.com/velapg/vela-go/internal/testserver"
	"github.com/velapg/vela-go/pgxvela"
)

var ctx = context.Background()

// connect opens a connection to a fresh database of the test's own, with the types registered.
func connect(t *testing.T) *pgx.Conn {
	t.Helper()
	database := testserver.Database(t, "vela_go_pgx_"+strings.ToLower(t.Name()))
	conn, err := testserver.Connect(ctx, database)
	testserver.Must(t, err, "connect")
	t.Cleanup(func() { conn.Close(ctx) })
	testserver.Must(t, pgxvela.Register(ctx, conn), "register")
	return conn
}

func load(t *testing.T) *cases.Cases {
	t.Helper()
	c, err := cases.Load()
	testserver.Must(t, err, "load the cases")
	return c
}

func tableValues(t *testing.T) []vela.Vela {
	var values []vela.Vela
	for _, text := range load(t).Texts() {
		values = append(values, vela.MustParse(text))
	}
	return values
}

func serverTexts(t *testing.T, conn *pgx.Conn, table string) []string {
	t.Helper()
	rows, err := conn.Query(ctx, "SELECT v::text FROM "+table+" ORDER BY n")
	testserver.Must(t, err, "select from %s", table)
	defer rows.Close()
	var texts []string
	for rows.Next() {
		var text string
		testserver.Must(t, rows.Scan(&text), "scan")
		texts = append(texts, text)
	}
	testserver.Must(t, rows.Err(), "rows")
	return texts
}

func equalTexts(t *testing.T, got, want []string) {
	t.Helper()
	if len(got) != len(want) {
		t.Fatalf("%d values, not %d", len(got), len(want))
	}
	for i := range want {
		if got[i] != want[i] {
			t.Fatalf("value %d is %s, not %s", i, got[i], want[i])
		}
	}
}

// The table of cases both ways: parameters in binary (vela.Vela) and in text (a string), results
// in binary (pgx's choice for a type with a binary codec) and in text.
func TestTableRoundTrips(t *testing.T) {
	conn := connect(t)
	values := tableValues(t)
	_, err := conn.Exec(ctx, "CREATE TABLE round_trip (n int, v vela)")
	testserver.Must(t, err, "create")
	for n, v := range values {
		var param any = v
		if n%2 == 1 {
			param = v.String()
		}
		_, err := conn.Exec(ctx, "INSERT INTO round_trip VALUES ($1, $2)", n, param)
		testserver.Must(t, err, "insert %s", v)
	}
	equalTexts(t, serverTexts(t, conn, "round_trip"), load(t).Texts())

	// pgx's own choice for a type with a binary codec is binary results.
	rows, err := conn.Query(ctx, "SELECT v FROM round_trip")
	testserver.Must(t, err, "select")
	if rows.FieldDescriptions()[0].Format != pgx.BinaryFormatCode {
		t.Errorf("results in format %d by default", rows.FieldDescriptions()[0].Format)
	}
	rows.Close()

	for _, format := range []int16{pgx.BinaryFormatCode, pgx.TextFormatCode} {
		rows, err := conn.Query(ctx, "SELECT v, v, v, v FROM round_trip ORDER BY n", pgx.QueryResultFormats{format})
		testserver.Must(t, err, "select")
		var got []vela.Vela
		for rows.Next() {
			if rows.FieldDescriptions()[0].Format != format {
				t.Fatalf("result format %d, not %d", rows.FieldDescriptions()[0].Format, format)
			}
			var v vela.Vela
			var p *vela.Vela
			var null vela.NullVela
			var value pgxvela.Vela
			testserver.Must(t, rows.Scan(&v, &p, &null, &value), "scan")
			if p == nil || *p != v || !null.Valid || null.Vela != v || value.Vela != v || value.Status != pgtype.Present {
				t.Fatalf("scans of %s differ: %v %v %v", v, p, null, value)
			}
			got = append(got, v)
		}
		testserver.Must(t, rows.Err(), "rows")
		if len(got) != len(values) {
			t.Fatalf("format %d: %d values, not %d", format, len(got), len(values))
		}
		for i := range values {
			if got[i] != values[i] {
				t.Fatalf("format %d: value %d is %s, not %s", format, i, got[i], values[i])
			}
		}
	}
}

func TestBinaryParametersAreTheServersBytes(t *testing.T) {
	conn := connect(t)
	var oid uint32
	testserver.Must(t, conn.QueryRow(ctx, "SELECT 'vela'::regtype::oid").Scan(&oid), "oid")
	if conn.ConnInfo().ParamFormatCodeForOID(oid) != pgx.BinaryFormatCode {
		t.Fatal("vela parameters do not go out in binary")
	}
	for _, c := range load(t).Values {
		v := vela.MustParse(c.Text)
		var sent []byte
		var text string
		var same bool
		err := conn.QueryRow(ctx, "SELECT vela_send($1), $1::text, $1 = $2::text::vela", v, c.Text).Scan(&sent, &text, &same)
		testserver.Must(t, err, "send %s", c.Text)
		if hex.EncodeToString(sent) != c.Binary || text != c.Text || !same {
			t.Errorf("%s: sent %x, read %s", c.Text, sent, text)
		}
		// The bytes that go out are those that vela_recv reads.
		if !bytes.Equal(v.Bytes(), cases.Bytes(c.Binary)) {
			t.Errorf("%s: Bytes() %x", c.Text, v.Bytes())
		}
	}
}

func TestOrderOfRandomValuesIsTheServers(t *testing.T) {
	conn := connect(t)
	random := rand.New(rand.NewSource(2024))
	values := make([]vela.Vela, 2000)
	for i := range values {
		// Few objs, so that ids decide often; local and global ids, some with one byte set only.
		obj := random.Int63n(5) - 2
		var id [16]byte
		switch random.Intn(4) {
		case 0:
			values[i] = vela.New(obj, random.Uint64())
		case 1:
			values[i] = vela.New(obj, uint64(random.Intn(3)))
		case 2:
			random.Read(id[:])
			values[i] = vela.FromUUID(obj, id)
		default:
			id[8+random.Intn(8)] = 1
			values[i] = vela.FromUUID(obj, id)
		}
	}
	var ordered []vela.Vela
	err := conn.QueryRow(ctx, "SELECT array_agg(v ORDER BY v) FROM unnest($1::vela[]) v", values).Scan(&ordered)
	testserver.Must(t, err, "order")
	sort.Slice(values, func(i, j int) bool { return values[i].Less(values[j]) })
	if len(ordered) != len(values) {
		t.Fatalf("%d values back, not %d", len(ordered), len(values))
	}
	for i := range values {
		if ordered[i] != values[i] {
			t.Fatalf("at %d the server has %s, the client %s", i, ordered[i], values[i])
		}
	}
}

func TestArraysWithNullsBothWays(t *testing.T) {
	conn := connect(t)
	a, b := vela.MustParse("5:42"), vela.MustParse("-1:01234567-89ab-cdef-0123-456789abcdef")
	values := []*vela.Vela{&a, nil, &b}
	for _, format := range []int16{pgx.BinaryFormatCode, pgx.TextFormatCode} {
		var text string
		var back []*vela.Vela
		var empty []vela.Vela
		err := conn.QueryRow(ctx, "SELECT $1::vela[]::text, $1::vela[], '{}'::vela[]", pgx.QueryResultFormats{pgx.TextFormatCode, format, format}, values).Scan(&text, &back, &empty)
		testserver.Must(t, err, "array")
		if text != "{5:42,NULL,-1:01234567-89ab-cdef-0123-456789abcdef}" {
			t.Errorf("the server read %s", text)
		}
		if len(back) != 3 || back[0] == nil || *back[0] != a || back[1] != nil || back[2] == nil || *back[2] != b || len(empty) != 0 {
			t.Errorf("format %d: read back %v, %v", format, back, empty)
		}
		// An array with NULLs does not fit a slice of values: an error, not a made-up value.
		var flat []vela.Vela
		if err := conn.QueryRow(ctx, "SELECT '{1:2,NULL}'::vela[]", pgx.QueryResultFormats{format}).Scan(&flat); err == nil {
			t.Errorf("format %d: a NULL element scanned into %v", format, flat)
		}
	}
}

func TestArraysOfMoreDimensions(t *testing.T) {
	conn := connect(t)
	a, b := vela.MustParse("5:42"), vela.MustParse("-1:01234567-89ab-cdef-0123-456789abcdef")
	grid := [][]*vela.Vela{{&a, nil, &b}, {nil, &b, &a}}
	const text = "{{5:42,NULL,-1:01234567-89ab-cdef-0123-456789abcdef},{NULL,-1:01234567-89ab-cdef-0123-456789abcdef,5:42}}"
	same := func(got [][]*vela.Vela) bool {
		if len(got) != len(grid) {
			return false
		}
		for i := range grid {
			if len(got[i]) != len(grid[i]) {
				return false
			}
			for j := range grid[i] {
				if (got[i][j] == nil) != (grid[i][j] == nil) || (got[i][j] != nil && *got[i][j] != *grid[i][j]) {
					return false
				}
			}
		}
		return true
	}
	for _, format := range []int16{pgx.BinaryFormatCode, pgx.TextFormatCode} {
		var serverText, dims string
		var back [][]*vela.Vela
		var cube [][][]vela.NullVela
		var bounded []*vela.Vela
		err := conn.QueryRow(ctx, "SELECT $1::vela[]::text, array_dims($1::vela[]), $1::vela[], '{{{1:1},{NULL}}}'::vela[], '[0:1]={1:1,NULL}'::vela[]",
			pgx.QueryResultFormats{pgx.TextFormatCode, pgx.TextFormatCode, format, format, format}, grid).Scan(&serverText, &dims, &back, &cube, &bounded)
		testserver.Must(t, err, "a 2x3 array")
		if serverText != text || dims != "[1:2][1:3]" || !same(back) {
			t.Errorf("format %d: the server read %s %s, and it came back as %v", format, serverText, dims, back)
		}
		if len(cube) != 1 || len(cube[0]) != 2 || len(cube[0][0]) != 1 || cube[0][0][0].Vela != vela.New(1, 1) || cube[0][1][0].Valid {
			t.Errorf("format %d: a 1x2x1 array came back as %v", format, cube)
		}
		if len(bounded) != 2 || bounded[0] == nil || *bounded[0] != vela.New(1, 1) || bounded[1] != nil {
			t.Errorf("format %d: an array from 0 came back as %v", format, bounded)
		}
		// Another depth than the array's dimensions is an error, never the elements flattened.
		var flat []*vela.Vela
		if err := conn.QueryRow(ctx, "SELECT $1::vela[]", pgx.QueryResultFormats{format}, grid).Scan(&flat); err == nil ||
			!strings.Contains(err.Error(), "2 dimensions") {
			t.Errorf("format %d: a 2x3 array scanned into %v, %v", format, flat, err)
		}
		var deep [][]*vela.Vela
		if err := conn.QueryRow(ctx, "SELECT '{1:1}'::vela[]", pgx.QueryResultFormats{format}).Scan(&deep); err == nil {
			t.Errorf("format %d: a 1-dimensional array scanned into %v", format, deep)
		}
	}
	// The text form, as database/sql sends it, is the server's.
	var array pgxvela.Array
	testserver.Must(t, array.Set(grid), "set")
	sent, err := array.Value()
	testserver.Must(t, err, "value")
	var serverText string
	testserver.Must(t, conn.QueryRow(ctx, "SELECT $1::text::vela[]::text", sent).Scan(&serverText), "text")
	if sent != text || serverText != text {
		t.Errorf("sent %v, which the server read as %s", sent, serverText)
	}
	// Not rectangular: refused before anything is sent.
	for _, ragged := range []any{[][]*vela.Vela{{&a}, {&a, &b}}, [][]vela.Vela{{a, b}, {}}, [][]vela.Vela{{a, b}, nil}} {
		if _, err := conn.Exec(ctx, "SELECT $1::vela[]", ragged); err == nil || !strings.Contains(err.Error(), "rectangular") {
			t.Errorf("%v: %v", ragged, err)
		}
	}
}

func TestMalformedBinaryArraysAreErrors(t *testing.T) {
	element := append([]byte{0, 0, 0, 24}, vela.New(1, 1).Bytes()...)
	header := func(dims ...uint32) []byte {
		out := binary.BigEndian.AppendUint32(nil, uint32(len(dims)))
		out = binary.BigEndian.AppendUint32(out, 0)
		out = binary.BigEndian.AppendUint32(out, 1)
		for _, d := range dims {
			out = binary.BigEndian.AppendUint32(out, d)
			out = binary.BigEndian.AppendUint32(out, 1)
		}
		return out
	}
	cases := []struct {
		name  string
		bytes []byte
		error string
	}{
		{"more elements than bytes", append(header(1<<30, 1<<30), element...), "more elements"},
		{"an element short", append(header(2), element...), "ends inside element 2"},
		{"an element cut", append(header(1), element[:20]...), "ends inside element 1"},
		{"bytes left over", append(append(header(1), element...), 0), "after its elements"},
		{"seven dimensions", header(1, 1, 1, 1, 1, 1, 1), "7 dimensions"},
		{"an element of 16 bytes", append(header(1), append([]byte{0, 0, 0, 16}, make([]byte, 16)...)...), "24 bytes"},
	}
	for _, c := range cases {
		var array pgxvela.Array
		if err := array.DecodeBinary(nil, c.bytes); err == nil || !strings.Contains(err.Error(), c.error) {
			t.Errorf("%s: %v", c.name, err)
		}
	}
}

func TestCopyFromOfTenThousandValues(t *testing.T) {
	conn := connect(t)
	random := rand.New(rand.NewSource(99))
	rows := make([][]any, 10000)
	texts := make([]string, len(rows))
	for n := range rows {
		var v vela.Vela
		if random.Intn(2) == 0 {
			v = vela.New(random.Int63()-random.Int63(), random.Uint64())
		} else {
			var id [16]byte
			random.Read(id[:])
			v = vela.FromUUID(random.Int63()-random.Int63(), id)
		}
		rows[n] = []any{int32(n), v}
		texts[n] = v.String()
	}
	_, err := conn.Exec(ctx, "CREATE TABLE copied (n int, v vela)")
	testserver.Must(t, err, "create")
	copied, err := conn.CopyFrom(ctx, pgx.Identifier{"copied"}, []string{"n", "v"}, pgx.CopyFromRows(rows))
	testserver.Must(t, err, "copy")
	if copied != int64(len(rows)) {
		t.Fatalf("copied %d rows", copied)
	}
	equalTexts(t, serverTexts(t, conn, "copied"), texts)
}

// What the server sends for another type, decoded as vela: the texts the table refuses and
// byte strings of a wrong length are errors, never values.
func TestMalformedResultsAreErrors(t *testing.T) {
	conn := connect(t)
	pgxvela.RegisterOIDs(conn.ConnInfo(), pgtype.TextOID, 0)
	for _, text := range load(t).Refused {
		var v vela.Vela
		err := conn.QueryRow(ctx, "SELECT $1::text", pgx.QueryResultFormats{pgx.TextFormatCode}, text).Scan(&v)
		if err == nil || !strings.Contains(err.Error(), "OBJ:ID") {
			t.Errorf("text %q: %s, %v", text, v, err)
		}
	}
	pgxvela.RegisterOIDs(conn.ConnInfo(), pgtype.ByteaOID, 0)
	for _, b := range load(t).RefusedBinary {
		var v vela.Vela
		err := conn.QueryRow(ctx, "SELECT decode($1, 'hex')", pgx.QueryResultFormats{pgx.BinaryFormatCode}, b).Scan(&v)
		if err == nil || !strings.Contains(err.Error(), "24 bytes") {
			t.Errorf("bytes %s: %s, %v", b, v, err)
		}
	}
}

func TestNullAndRegistration(t *testing.T) {
	conn := connect(t)
	var p *vela.Vela
	var null vela.NullVela
	var v vela.Vela
	testserver.Must(t, conn.QueryRow(ctx, "SELECT $1::vela, NULL::vela", (*vela.Vela)(nil)).Scan(&p, &null), "NULL")
	if p != nil || null.Valid {
		t.Errorf("NULL read as %v, %v", p, null)
	}
	if err := conn.QueryRow(ctx, "SELECT NULL::vela").Scan(&v); err == nil {
		t.Errorf("NULL scanned into a Vela: %s", v)
	}
	var isNull bool
	testserver.Must(t, conn.QueryRow(ctx, "SELECT $1::vela IS NULL", vela.NullVela{}).Scan(&isNull), "NULL parameter")
	if !isNull {
		t.Error("a NullVela went out as a value")
	}

	// The extension's schema not on the search path.
	_, err := conn.Exec(ctx, "SET search_path TO pg_catalog")
	testserver.Must(t, err, "set")
	if err := pgxvela.Register(ctx, conn); err == nil || !strings.Contains(err.Error(), "CREATE EXTENSION vela") {
		t.Errorf("registering without the type: %v", err)
	}
}

// A pool registers the OIDs, looked up once, on every connection it makes.
func TestPoolRegistersEveryConnection(t *testing.T) {
	conn := connect(t)
	var oid, arrayOID uint32
	testserver.Must(t, conn.QueryRow(ctx, "SELECT oid, typarray FROM pg_type WHERE oid = 'vela'::regtype").Scan(&oid, &arrayOID), "oids")
	config, err := pgxpool.ParseConfig(testserver.DSN(conn.Config().Database) + " pool_max_conns=3")
	testserver.Must(t, err, "pool config")
	config.AfterConnect = func(ctx context.Context, c *pgx.Conn) error {
		pgxvela.RegisterOIDs(c.ConnInfo(), oid, arrayOID)
		return nil
	}
	pool, err := pgxpool.ConnectConfig(ctx, config)
	testserver.Must(t, err, "pool")
	defer pool.Close()
	// Three connections held at once, so that the pool makes each of them.
	var held []*pgxpool.Conn
	for i := 0; i < 3; i++ {
		c, err := pool.Acquire(ctx)
		testserver.Must(t, err, "acquire")
		held = append(held, c)
		var got []vela.Vela
		want := []vela.Vela{vela.New(int64(i), 1), vela.MustParse("-1:01234567-89ab-cdef-0123-456789abcdef")}
		testserver.Must(t, c.QueryRow(ctx, "SELECT $1::vela[]", want).Scan(&got), "query")
		if len(got) != 2 || got[0] != want[0] || got[1] != want[1] {
			t.Errorf("connection %d: %v", i, got)
		}
	}
	for _, c := range held {
		c.Release()
	}
}
