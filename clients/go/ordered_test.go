package vela_test

import (
	"bytes"
	"encoding/hex"
	"encoding/json"
	"os"
	"path/filepath"
	"sort"
	"strings"
	"testing"
	"time"

	vela "github.com/velapg/vela-go"
	"github.com/velapg/vela-go/internal/cases"
	"github.com/velapg/vela-go/internal/testserver"
)

// The table of cases of the ordered ids (clients/ordered_ids.json), beside clients/cases.json.
type orderedCases struct {
	Sequences []struct {
		Name  string
		Start *struct {
			UnixMs  uint64 `json:"unix_ms"`
			Counter uint32
		}
		Steps []struct {
			NowUs   int64 `json:"now_us"`
			Random  string
			UnixMs  int64 `json:"unix_ms"`
			Counter uint32
			ID      string
		}
	}
	Times []struct {
		Vela   string
		UnixMs *int64 `json:"unix_ms"`
	}
	Order []string
}

func loadOrdered(t *testing.T) orderedCases {
	t.Helper()
	data, err := os.ReadFile(filepath.Join(filepath.Dir(cases.Path()), "ordered_ids.json"))
	testserver.Must(t, err, "read the ordered ids' cases")
	var c orderedCases
	testserver.Must(t, json.Unmarshal(data, &c), "decode the ordered ids' cases")
	return c
}

// The generator against the table: the ids each clock reading and random bytes make, their
// version and variant, the times read back and the order.
func TestOrderedIDsTableOfCases(t *testing.T) {
	c := loadOrdered(t)
	for _, sequence := range c.Sequences {
		var random bytes.Buffer
		var readings []int64
		for _, step := range sequence.Steps {
			b, err := hex.DecodeString(step.Random)
			testserver.Must(t, err, "random bytes")
			random.Write(b)
			readings = append(readings, step.NowUs)
		}
		clock := func() int64 { r := readings[0]; readings = readings[1:]; return r }
		g := &vela.OrderedIDs{Clock: clock, Random: &random}
		if sequence.Start != nil {
			g = vela.NewOrderedIDsFrom(clock, &random, sequence.Start.UnixMs, sequence.Start.Counter)
		}
		for _, step := range sequence.Steps {
			made, err := g.NewGlobal(7)
			testserver.Must(t, err, "new id")
			if made.String() != "7:"+step.ID {
				t.Errorf("%s: at %d made %s, want 7:%s", sequence.Name, step.NowUs, made, step.ID)
			}
			if ms, ok := vela.IDTimeMs(made); !ok || ms != step.UnixMs {
				t.Errorf("%s: the time of %s is %d, %v", sequence.Name, made, ms, ok)
			}
			if text := made.String(); text[16] != '8' || !strings.ContainsRune("89ab", rune(text[21])) {
				t.Errorf("%s: %s has not the version 8 and the variant 10", sequence.Name, text)
			}
		}
	}
	for _, tc := range c.Times {
		ms, ok := vela.IDTimeMs(vela.MustParse(tc.Vela))
		if ok != (tc.UnixMs != nil) || (ok && ms != *tc.UnixMs) {
			t.Errorf("the time of %s is %d, %v", tc.Vela, ms, ok)
		}
	}
	values := make([]vela.Vela, len(c.Order))
	for i := range c.Order {
		values[len(values)-1-i] = vela.MustParse(c.Order[i])
	}
	sort.Slice(values, func(i, j int) bool { return values[i].Less(values[j]) })
	for i, v := range values {
		if v.String() != c.Order[i] {
			t.Errorf("place %d: %s, want %s", i, v, c.Order[i])
		}
	}
	if _, err := (&vela.OrderedIDs{Random: bytes.NewReader(make([]byte, 9))}).NewGlobal(1); err == nil {
		t.Errorf("nine random bytes made an id")
	}
}

// On the server: vela_id_time reads the client's ids, and ids made in turn by the client and by
// vela_new_global, a few milliseconds apart, sort there as they were made.
func TestOrderedIDsWithTheServer(t *testing.T) {
	db := openSQL(t)
	var made []string
	for turn := 0; turn < 10; turn++ {
		if turn%2 == 1 {
			var text string
			testserver.Must(t, db.QueryRow("SELECT vela_new_global(5)::text").Scan(&text), "vela_new_global")
			made = append(made, text)
		} else {
			v, err := vela.NewGlobal(5)
			testserver.Must(t, err, "new id")
			var ms int64
			testserver.Must(t, db.QueryRow("SELECT (extract(epoch FROM vela_id_time($1)) * 1000)::bigint", v).Scan(&ms), "vela_id_time")
			if want, _ := vela.IDTimeMs(v); ms != want {
				t.Errorf("the server reads %d from %s, the client %d", ms, v, want)
			}
			made = append(made, v.String())
		}
		time.Sleep(3 * time.Millisecond)
	}
	var sorted string
	testserver.Must(t, db.QueryRow("SELECT string_agg(u.v::text, ' ' ORDER BY u.v) FROM unnest(string_to_array($1, ' ')::vela[]) AS u(v)",
		strings.Join(made, " ")).Scan(&sorted), "sort")
	if sorted != strings.Join(made, " ") {
		t.Errorf("the server sorts\n%s\nnot as made\n%s", sorted, strings.Join(made, " "))
	}
}
