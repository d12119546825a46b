package pgxvela

import (
	"database/sql/driver"
	"encoding/binary"
	"fmt"
	"reflect"

	"github.com/jackc/pgtype"

	vela "github.com/velapg/vela-go"
)

// Array is the pgtype value of a vela[] column or parameter, of any number of dimensions: its
// elements in the server's order (the last dimension varying fastest) and its dimensions, none
// for an empty array.
//
// Set takes a slice of elements (vela.Vela, *vela.Vela, vela.NullVela, Vela or a text), or
// slices of such slices for more dimensions, all of one length at each depth. AssignTo fills
// a slice nested as deep as the array has dimensions ([]*vela.Vela for one, [][]*vela.Vela for
// two, ...); the lower bounds are not kept, and an empty array fits any depth.
type Array struct {
	Elements   []Vela
	Dimensions []pgtype.ArrayDimension
	Status     pgtype.Status

	elementOID uint32
}

// NewArray is an empty vela[] value for the element OID of a connection's database.
func NewArray(oid uint32) *Array {
	return &Array{elementOID: oid}
}

// NewTypeValue implements pgtype.TypeValue: a value of its own for every column and parameter,
// with the element OID.
func (src *Array) NewTypeValue() pgtype.Value {
	return &Array{elementOID: src.elementOID}
}

// TypeName implements pgtype.TypeValue.
func (src *Array) TypeName() string {
	return "_vela"
}

var (
	typeOfVela     = reflect.TypeOf(vela.Vela{})
	typeOfPtrVela  = reflect.TypeOf((*vela.Vela)(nil))
	typeOfNullVela = reflect.TypeOf(vela.NullVela{})
	typeOfValue    = reflect.TypeOf(Vela{})
)

// isElement: a type that stands for one element (so a slice of it is a dimension).
func isElement(t reflect.Type) bool {
	switch t {
	case typeOfVela, typeOfPtrVela, typeOfNullVela, typeOfValue:
		return true
	}
	return t.Kind() == reflect.String || t.Kind() == reflect.Interface
}

func isDimension(t reflect.Type) bool {
	return (t.Kind() == reflect.Slice || t.Kind() == reflect.Array) && !isElement(t)
}

// Set implements pgtype.Value.
func (dst *Array) Set(src interface{}) error {
	if src == nil {
		*dst = Array{Status: pgtype.Null, elementOID: dst.elementOID}
		return nil
	}
	if src, ok := src.(Array); ok {
		src.elementOID = dst.elementOID
		*dst = src
		return nil
	}
	value := reflect.ValueOf(src)
	if !isDimension(value.Type()) {
		return fmt.Errorf("pgxvela: cannot convert %T to vela[]", src)
	}
	if value.Kind() == reflect.Slice && value.IsNil() {
		*dst = Array{Status: pgtype.Null, elementOID: dst.elementOID}
		return nil
	}
	var dimensions []pgtype.ArrayDimension
	for at := value; isDimension(at.Type()); at = at.Index(0) {
		dimensions = append(dimensions, pgtype.ArrayDimension{Length: int32(at.Len()), LowerBound: 1})
		if at.Len() == 0 {
			// An empty array has no dimensions, whatever the depth of the slice.
			*dst = Array{Status: pgtype.Present, elementOID: dst.elementOID}
			return nil
		}
	}
	array := Array{Dimensions: dimensions, Status: pgtype.Present, elementOID: dst.elementOID}
	if err := array.setRecursive(value, 0); err != nil {
		return err
	}
	*dst = array
	return nil
}

func (dst *Array) setRecursive(value reflect.Value, depth int) error {
	if depth == len(dst.Dimensions) {
		var element Vela
		if err := element.Set(value.Interface()); err != nil {
			return err
		}
		dst.Elements = append(dst.Elements, element)
		return nil
	}
	if !isDimension(value.Type()) || value.Len() != int(dst.Dimensions[depth].Length) {
		return fmt.Errorf("pgxvela: a vela[] must be rectangular: %d elements at depth %d, where the first has %d",
			lengthOf(value), depth+1, dst.Dimensions[depth].Length)
	}
	for i := 0; i < value.Len(); i++ {
		if err := dst.setRecursive(value.Index(i), depth+1); err != nil {
			return err
		}
	}
	return nil
}

func lengthOf(value reflect.Value) int {
	if isDimension(value.Type()) {
		return value.Len()
	}
	return 1
}

// Get implements pgtype.Value: the elements' values (vela.Vela, nil for NULL) in an
// []interface{}, nested as the dimensions are; nil for NULL.
func (src Array) Get() interface{} {
	switch src.Status {
	case pgtype.Present:
		if len(src.Dimensions) == 0 {
			return []interface{}{}
		}
		values, _ := src.getRecursive(0, 0)
		return values
	case pgtype.Null:
		return nil
	}
	return src.Status
}

func (src Array) getRecursive(depth, at int) (interface{}, int) {
	if depth == len(src.Dimensions) {
		return src.Elements[at].Get(), at + 1
	}
	values := make([]interface{}, src.Dimensions[depth].Length)
	for i := range values {
		values[i], at = src.getRecursive(depth+1, at)
	}
	return values, at
}

// AssignTo implements pgtype.Value.
func (src *Array) AssignTo(dst interface{}) error {
	pointer := reflect.ValueOf(dst)
	if pointer.Kind() != reflect.Ptr || pointer.IsNil() {
		return fmt.Errorf("pgxvela: cannot assign a vela[] to %T, which is no pointer", dst)
	}
	target := pointer.Elem()
	depth := 0
	for t := target.Type(); t.Kind() == reflect.Slice && !isElement(t); t = t.Elem() {
		depth++
	}
	if depth == 0 {
		return fmt.Errorf("pgxvela: cannot assign a vela[] to %T, which is no slice", dst)
	}
	switch src.Status {
	case pgtype.Null:
		target.Set(reflect.Zero(target.Type()))
		return nil
	case pgtype.Present:
		if len(src.Dimensions) == 0 {
			target.Set(reflect.MakeSlice(target.Type(), 0, 0))
			return nil
		}
		if depth != len(src.Dimensions) {
			return fmt.Errorf("pgxvela: a vela[] of %d dimensions does not fit %T, of %d", len(src.Dimensions), dst, depth)
		}
		_, err := src.assignRecursive(target, 0, 0)
		return err
	}
	return fmt.Errorf("pgxvela: cannot assign a vela[] of status undefined to %T", dst)
}

func (src *Array) assignRecursive(target reflect.Value, depth, at int) (int, error) {
	if depth == len(src.Dimensions) {
		return at + 1, src.Elements[at].AssignTo(target.Addr().Interface())
	}
	length := int(src.Dimensions[depth].Length)
	target.Set(reflect.MakeSlice(target.Type(), length, length))
	for i := 0; i < length; i++ {
		var err error
		if at, err = src.assignRecursive(target.Index(i), depth+1, at); err != nil {
			return at, err
		}
	}
	return at, nil
}

// checkDimensions is the number of elements that the dimensions make, an error for more than
// most (what the rest of the input can hold) or more dimensions than the server's 6, so that
// nothing is allocated for elements the input cannot have.
func checkDimensions(dimensions []pgtype.ArrayDimension, most int) (int, error) {
	if len(dimensions) > 6 {
		return 0, fmt.Errorf("pgxvela: a vela[] of %d dimensions (the server has at most 6)", len(dimensions))
	}
	count := 1
	for _, d := range dimensions {
		if d.Length < 0 || (d.Length > 0 && count > most/int(d.Length)) {
			return 0, fmt.Errorf("pgxvela: a vela[] whose dimensions make more elements than its %d bytes hold", most)
		}
		count *= int(d.Length)
	}
	return count, nil
}

// DecodeText implements pgtype.TextDecoder.
func (dst *Array) DecodeText(ci *pgtype.ConnInfo, src []byte) error {
	if src == nil {
		*dst = Array{Status: pgtype.Null, elementOID: dst.elementOID}
		return nil
	}
	text, err := pgtype.ParseUntypedTextArray(string(src))
	if err != nil {
		return fmt.Errorf("pgxvela: a vela[] text: %w", err)
	}
	array := Array{Status: pgtype.Present, elementOID: dst.elementOID}
	if len(text.Elements) > 0 {
		array.Dimensions = text.Dimensions
		count, err := checkDimensions(text.Dimensions, len(text.Elements))
		if err != nil {
			return err
		}
		if count != len(text.Elements) {
			return fmt.Errorf("pgxvela: a vela[] text of %d elements for dimensions of %d", len(text.Elements), count)
		}
	}
	array.Elements = make([]Vela, len(text.Elements))
	for i, element := range text.Elements {
		var raw []byte
		if text.Quoted[i] || element != "NULL" {
			raw = []byte(element)
		}
		if err := array.Elements[i].DecodeText(ci, raw); err != nil {
			return err
		}
	}
	*dst = array
	return nil
}

// DecodeBinary implements pgtype.BinaryDecoder.
func (dst *Array) DecodeBinary(ci *pgtype.ConnInfo, src []byte) error {
	if src == nil {
		*dst = Array{Status: pgtype.Null, elementOID: dst.elementOID}
		return nil
	}
	var header pgtype.ArrayHeader
	at, err := header.DecodeBinary(ci, src)
	if err != nil {
		return fmt.Errorf("pgxvela: a binary vela[]: %w", err)
	}
	array := Array{Status: pgtype.Present, elementOID: dst.elementOID}
	if len(header.Dimensions) == 0 {
		*dst = array
		return nil
	}
	// Every element takes 4 bytes of length at least.
	count, err := checkDimensions(header.Dimensions, (len(src)-at)/4)
	if err != nil {
		return err
	}
	array.Dimensions = header.Dimensions
	array.Elements = make([]Vela, count)
	for i := range array.Elements {
		if len(src)-at < 4 {
			return fmt.Errorf("pgxvela: a binary vela[] that ends inside element %d", i+1)
		}
		length := int32(binary.BigEndian.Uint32(src[at:]))
		at += 4
		var raw []byte
		if length >= 0 {
			if int(length) > len(src)-at {
				return fmt.Errorf("pgxvela: a binary vela[] that ends inside element %d", i+1)
			}
			raw = src[at : at+int(length)]
			at += int(length)
		}
		if err := array.Elements[i].DecodeBinary(ci, raw); err != nil {
			return err
		}
	}
	if at != len(src) {
		return fmt.Errorf("pgxvela: a binary vela[] with %d bytes after its elements", len(src)-at)
	}
	*dst = array
	return nil
}

// EncodeText implements pgtype.TextEncoder.
func (src Array) EncodeText(ci *pgtype.ConnInfo, buf []byte) ([]byte, error) {
	switch src.Status {
	case pgtype.Null:
		return nil, nil
	case pgtype.Undefined:
		return nil, errUndefined
	}
	if len(src.Dimensions) == 0 {
		return append(buf, '{', '}'), nil
	}
	buf = pgtype.EncodeTextArrayDimensions(buf, src.Dimensions)
	// The element counts of one array at each depth: an element that starts (ends) one opens
	// (closes) its brace.
	spans := make([]int, len(src.Dimensions))
	span := 1
	for depth := len(src.Dimensions) - 1; depth >= 0; depth-- {
		span *= int(src.Dimensions[depth].Length)
		spans[depth] = span
	}
	for i, element := range src.Elements {
		if i > 0 {
			buf = append(buf, ',')
		}
		for _, span := range spans {
			if i%span == 0 {
				buf = append(buf, '{')
			}
		}
		text, err := element.EncodeText(ci, buf)
		if err != nil {
			return nil, err
		}
		if text == nil {
			buf = append(buf, "NULL"...)
		} else {
			buf = text // a vela text needs no quotes
		}
		for _, span := range spans {
			if (i+1)%span == 0 {
				buf = append(buf, '}')
			}
		}
	}
	return buf, nil
}

// EncodeBinary implements pgtype.BinaryEncoder.
func (src Array) EncodeBinary(ci *pgtype.ConnInfo, buf []byte) ([]byte, error) {
	switch src.Status {
	case pgtype.Null:
		return nil, nil
	case pgtype.Undefined:
		return nil, errUndefined
	}
	oid := src.elementOID
	if oid == 0 {
		found, ok := ci.DataTypeForName("vela")
		if !ok {
			return nil, fmt.Errorf("pgxvela: the type vela is not registered on this connection (pgxvela.Register)")
		}
		oid = found.OID
	}
	header := pgtype.ArrayHeader{ElementOID: int32(oid), Dimensions: src.Dimensions}
	for _, element := range src.Elements {
		if element.Status == pgtype.Null {
			header.ContainsNull = true
		}
	}
	buf = header.EncodeBinary(ci, buf)
	for _, element := range src.Elements {
		at := len(buf)
		buf = append(buf, 0xff, 0xff, 0xff, 0xff) // NULL, unless the element writes bytes
		encoded, err := element.EncodeBinary(ci, buf)
		if err != nil {
			return nil, err
		}
		if encoded != nil {
			buf = encoded
			binary.BigEndian.PutUint32(buf[at:], uint32(len(buf)-at-4))
		}
	}
	return buf, nil
}

// Scan implements database/sql's Scanner: the text form.
func (dst *Array) Scan(src interface{}) error {
	switch src := src.(type) {
	case nil:
		return dst.DecodeText(nil, nil)
	case string:
		return dst.DecodeText(nil, []byte(src))
	case []byte:
		return dst.DecodeText(nil, append([]byte(nil), src...))
	}
	return fmt.Errorf("pgxvela: cannot scan %T into a vela[]", src)
}

// Value implements driver.Valuer: the text form, nil for NULL.
func (src Array) Value() (driver.Value, error) {
	text, err := src.EncodeText(nil, nil)
	if err != nil || text == nil {
		return nil, err
	}
	return string(text), nil
}
