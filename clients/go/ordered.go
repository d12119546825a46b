package vela

// Global ids that keep their order, made before the insert: the same ids as the server's
// vela_new_global makes from the same clock and random bytes (clients/ordered_ids.json).
//
// A UUID of version 8 (variant 10) laid out for vela's order, which reads the id's bytes from 15
// down to 0: the Unix time in milliseconds in bytes 15-10 (byte 15 its most significant), a
// 26-bit counter around the version and variant bits in bytes 9-6, random bytes 5-0. The counter
// starts each id from the clock, read in microseconds: its top 12 bits are the microsecond within
// the millisecond (in steps of 2^-12 ms), the bit below them is clear, its low 13 bits are random
// (the low 13 bits of a little-endian 32-bit number of random bytes 6-9; each id takes ten random
// bytes, bytes 0-5 of the id and those four). An id whose time and counter would not exceed the
// last one's (the same step, or a clock that reads earlier) takes the last counter plus one; past
// its last value the id takes the next millisecond, at its first step. The ids of one generator
// always increase, and those of generators in different processes interleave by the microsecond.

import (
	"crypto/rand"
	"encoding/binary"
	"fmt"
	"io"
	"sync"
	"time"
)

const (
	orderedTimeMax       = 1<<48 - 1
	orderedCounterMax    = 1<<26 - 1
	orderedFractionBits  = 12
	orderedFractionShift = 26 - orderedFractionBits
	orderedRandomMask    = 1<<13 - 1
	// OrderedRandomSize is how many random bytes each ordered id takes.
	OrderedRandomSize = 10
)

// OrderedIDs is a generator of ordered ids; safe for use by several goroutines.
type OrderedIDs struct {
	// Clock gives the Unix time in microseconds; nil for the wall clock (time.Now().UnixMicro()).
	Clock func() int64
	// Random gives random bytes; nil for crypto/rand.
	Random io.Reader

	mu      sync.Mutex
	started bool
	lastMs  uint64
	counter uint32
}

// NewOrderedIDsFrom is a generator that goes on from an id of the time lastMs and the counter.
func NewOrderedIDsFrom(clock func() int64, random io.Reader, lastMs uint64, counter uint32) *OrderedIDs {
	return &OrderedIDs{Clock: clock, Random: random, started: true, lastMs: lastMs, counter: counter & orderedCounterMax}
}

// NextUUID is the next id's 16 bytes.
func (g *OrderedIDs) NextUUID() ([16]byte, error) {
	var random [OrderedRandomSize]byte
	source := g.Random
	if source == nil {
		source = rand.Reader
	}
	if _, err := io.ReadFull(source, random[:]); err != nil {
		return [16]byte{}, fmt.Errorf("vela: no random bytes for an ordered id: %w", err)
	}
	word := binary.LittleEndian.Uint32(random[6:10])
	g.mu.Lock()
	defer g.mu.Unlock()
	var reading int64
	if g.Clock != nil {
		reading = g.Clock()
	} else {
		reading = time.Now().UnixMicro()
	}
	us := uint64(0)
	if reading > 0 {
		us = uint64(reading)
	}
	now, counter := us/1000, orderedCounterOf(uint32(us%1000), word)
	if now > orderedTimeMax {
		now, counter = orderedTimeMax, orderedCounterOf(999, word)
	}
	switch {
	case !g.started || now > g.lastMs || (now == g.lastMs && counter > g.counter):
		g.started, g.lastMs, g.counter = true, now, counter
	case g.counter < orderedCounterMax:
		g.counter++
	default:
		// The counter ran over: the next millisecond at its first step (at the last time, order
		// is lost).
		if g.lastMs < orderedTimeMax {
			g.lastMs++
		}
		g.counter = orderedCounterOf(0, word)
	}
	var id [16]byte
	copy(id[:6], random[:6])
	id[6] = byte(0x80 | g.counter&0x0f)
	id[7] = byte(g.counter >> 4)
	id[8] = byte(0x80 | (g.counter>>12)&0x3f)
	id[9] = byte(g.counter >> 18)
	for i := 0; i < 6; i++ {
		id[10+i] = byte(g.lastMs >> (8 * i))
	}
	return id, nil
}

// NewGlobal is a new global id for obj.
func (g *OrderedIDs) NewGlobal(obj int64) (Vela, error) {
	id, err := g.NextUUID()
	if err != nil {
		return Vela{}, err
	}
	return FromUUID(obj, id), nil
}

// orderedCounterOf is the counter of the microsecond usInMs of a millisecond: its step, then the
// random bits.
func orderedCounterOf(usInMs, word uint32) uint32 {
	return usInMs<<orderedFractionBits/1000<<orderedFractionShift | word&orderedRandomMask
}

var processIDs OrderedIDs

// NewGlobal is a new global id for obj that sorts after those this process made before; the
// same kind of id as the server's vela_new_global(obj).
func NewGlobal(obj int64) (Vela, error) { return processIDs.NewGlobal(obj) }

// IDTimeMs is the Unix time in milliseconds in an ordered id, as vela_id_time reads it; ok is
// false for a local id and for a UUID that is not of version 8 with the variant 10.
func IDTimeMs(v Vela) (ms int64, ok bool) {
	id, global := v.UUID()
	if !global || id[6]&0xf0 != 0x80 || id[8]&0xc0 != 0x80 {
		return 0, false
	}
	for i := 5; i >= 0; i-- {
		ms = ms<<8 | int64(id[10+i])
	}
	return ms, true
}
