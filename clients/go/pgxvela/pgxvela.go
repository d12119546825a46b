// Package pgxvela registers the vela type with pgx v4 connections: text and binary codecs of
// pgtype for vela and vela[], with the OIDs of each connection's database.
//
// Once Register has run, parameters of type vela.Vela (or *vela.Vela, nil for NULL) are sent in
// binary, vela columns are read in binary and scan into vela.Vela, *vela.Vela, vela.NullVela or
// Vela, vela[] columns into []vela.Vela, []*vela.Vela (NULL elements nil), [][]*vela.Vela and
// deeper for more dimensions, or Array, and CopyFrom takes vela.Vela values.
package pgxvela

import (
	"context"
	"database/sql/driver"
	"fmt"

	"github.com/jackc/pgtype"
	"github.com/jackc/pgx/v4"

	vela "github.com/velapg/vela-go"
)

// Vela is the pgtype value of a vela column or parameter.
type Vela struct {
	Vela   vela.Vela
	Status pgtype.Status
}

// Register looks the types vela and vela[] up in the connection's database (the extension's
// schema on its search path) and registers their codecs on the connection.
func Register(ctx context.Context, conn *pgx.Conn) error {
	var oid, arrayOID pgtype.OID
	err := conn.QueryRow(ctx, "SELECT t.oid, t.typarray FROM pg_catalog.pg_type t"+
		" WHERE t.oid OPERATOR(pg_catalog.=) pg_catalog.to_regtype('vela')").Scan(&oid, &arrayOID)
	if err == pgx.ErrNoRows {
		return fmt.Errorf("pgxvela: this database has no type vela on the search path (CREATE EXTENSION vela)")
	}
	if err != nil {
		return fmt.Errorf("pgxvela: looking the type vela up: %w", err)
	}
	RegisterOIDs(conn.ConnInfo(), uint32(oid), uint32(arrayOID))
	return nil
}

// RegisterOIDs registers the codecs for known OIDs of vela and vela[] (for instance in
// pgxpool's AfterConnect, once looked up).
func RegisterOIDs(ci *pgtype.ConnInfo, oid, arrayOID uint32) {
	ci.RegisterDataType(pgtype.DataType{Value: &Vela{}, Name: "vela", OID: oid})
	ci.RegisterDataType(pgtype.DataType{Value: NewArray(oid), Name: "_vela", OID: arrayOID})
}

// Set implements pgtype.Value: from a vela.Vela, *vela.Vela, vela.NullVela, a text, or nil.
func (dst *Vela) Set(src interface{}) error {
	switch src := src.(type) {
	case nil:
		*dst = Vela{Status: pgtype.Null}
	case vela.Vela:
		*dst = Vela{Vela: src, Status: pgtype.Present}
	case *vela.Vela:
		if src == nil {
			*dst = Vela{Status: pgtype.Null}
		} else {
			*dst = Vela{Vela: *src, Status: pgtype.Present}
		}
	case vela.NullVela:
		if src.Valid {
			*dst = Vela{Vela: src.Vela, Status: pgtype.Present}
		} else {
			*dst = Vela{Status: pgtype.Null}
		}
	case Vela:
		*dst = src
	case string:
		v, err := vela.Parse(src)
		if err != nil {
			return err
		}
		*dst = Vela{Vela: v, Status: pgtype.Present}
	default:
		return fmt.Errorf("pgxvela: cannot convert %T to vela", src)
	}
	return nil
}

// Get implements pgtype.Value: a vela.Vela, nil for NULL.
func (src Vela) Get() interface{} {
	switch src.Status {
	case pgtype.Present:
		return src.Vela
	case pgtype.Null:
		return nil
	}
	return src.Status
}

// AssignTo implements pgtype.Value: into a *vela.Vela, **vela.Vela, *vela.NullVela or *string.
func (src *Vela) AssignTo(dst interface{}) error {
	switch src.Status {
	case pgtype.Present:
		switch dst := dst.(type) {
		case *vela.Vela:
			*dst = src.Vela
			return nil
		case *vela.NullVela:
			*dst = vela.NullVela{Vela: src.Vela, Valid: true}
			return nil
		case *string:
			*dst = src.Vela.String()
			return nil
		}
		if next, retry := pgtype.GetAssignToDstType(dst); retry {
			return src.AssignTo(next)
		}
	case pgtype.Null:
		if dst, ok := dst.(*vela.NullVela); ok {
			*dst = vela.NullVela{}
			return nil
		}
		return pgtype.NullAssignTo(dst)
	}
	return fmt.Errorf("pgxvela: cannot assign %v to %T", src.Get(), dst)
}

// DecodeText implements pgtype.TextDecoder.
func (dst *Vela) DecodeText(ci *pgtype.ConnInfo, src []byte) error {
	if src == nil {
		*dst = Vela{Status: pgtype.Null}
		return nil
	}
	v, err := vela.Parse(string(src))
	if err != nil {
		return err
	}
	*dst = Vela{Vela: v, Status: pgtype.Present}
	return nil
}

// DecodeBinary implements pgtype.BinaryDecoder: exactly 24 bytes.
func (dst *Vela) DecodeBinary(ci *pgtype.ConnInfo, src []byte) error {
	if src == nil {
		*dst = Vela{Status: pgtype.Null}
		return nil
	}
	v, err := vela.FromBytes(src)
	if err != nil {
		return err
	}
	*dst = Vela{Vela: v, Status: pgtype.Present}
	return nil
}

var errUndefined = fmt.Errorf("pgxvela: cannot encode a vela of status undefined")

// EncodeText implements pgtype.TextEncoder.
func (src Vela) EncodeText(ci *pgtype.ConnInfo, buf []byte) ([]byte, error) {
	switch src.Status {
	case pgtype.Null:
		return nil, nil
	case pgtype.Undefined:
		return nil, errUndefined
	}
	return src.Vela.AppendText(buf), nil
}

// EncodeBinary implements pgtype.BinaryEncoder.
func (src Vela) EncodeBinary(ci *pgtype.ConnInfo, buf []byte) ([]byte, error) {
	switch src.Status {
	case pgtype.Null:
		return nil, nil
	case pgtype.Undefined:
		return nil, errUndefined
	}
	return src.Vela.AppendBinary(buf), nil
}

// Scan implements database/sql's Scanner.
func (dst *Vela) Scan(src interface{}) error {
	if src == nil {
		*dst = Vela{Status: pgtype.Null}
		return nil
	}
	var v vela.Vela
	if err := v.Scan(src); err != nil {
		return err
	}
	*dst = Vela{Vela: v, Status: pgtype.Present}
	return nil
}

// Value implements driver.Valuer: the canonical text, nil for NULL.
func (src Vela) Value() (driver.Value, error) {
	switch src.Status {
	case pgtype.Present:
		return src.Vela.String(), nil
	case pgtype.Null:
		return nil, nil
	}
	return nil, errUndefined
}
