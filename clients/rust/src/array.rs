//! `VelaArray`: a `vela[]` of any number of dimensions, which postgres-types' `Vec` (one
//! dimension only) cannot carry. It goes to the server and comes back in the binary array form:
//! the number of dimensions, a flag for NULLs, the element type's OID, each dimension's length
//! and lower bound, then each element as a length (-1 for NULL) and its 24 bytes.

use crate::sql::is_vela;
use crate::{Error, Vela, SIZE};
use bytes::{BufMut, BytesMut};
use postgres_types::{to_sql_checked, FromSql, IsNull, Kind, ToSql, Type};
use std::error::Error as StdError;

/// A `vela[]` of any number of dimensions: the length of each and the elements in the server's
/// order, the last dimension varying fastest, `None` for NULL. An empty array has no
/// dimensions. Lower bounds are not kept: a result's elements count from the first, and a
/// parameter's start at 1.
///
/// ```
/// use vela_postgres::{Vela, VelaArray};
///
/// let a = Some(Vela::local(1, 1));
/// let grid = VelaArray::from_rows(&[[a, None, a], [None, a, None]]).unwrap();
/// assert_eq!(grid.dims(), [2, 3]);
/// assert_eq!(grid.get(&[1, 1]), Some(a));
/// assert_eq!(grid.rows().nth(1).unwrap(), [None, a, None]);
/// assert!(VelaArray::from_rows(&[vec![a], vec![a, a]]).is_err());
/// ```
#[derive(Clone, Debug, Default, PartialEq, Eq, Hash)]
pub struct VelaArray {
    dims: Vec<usize>,
    elements: Vec<Option<Vela>>,
}

/// The server's limit on the number of dimensions.
const MAX_DIMS: usize = 6;

impl VelaArray {
    /// An array of these dimensions and elements, an error unless there are as many elements as
    /// the dimensions make. A dimension of length 0 makes the empty array.
    pub fn new(dims: Vec<usize>, elements: Vec<Option<Vela>>) -> Result<VelaArray, Error> {
        let count = dims
            .iter()
            .try_fold(1usize, |count, &len| count.checked_mul(len));
        if (dims.is_empty() && !elements.is_empty())
            || (!dims.is_empty() && count != Some(elements.len()))
        {
            return Err(Error::Shape(format!(
                "{} elements for the dimensions {:?}",
                elements.len(),
                dims
            )));
        }
        if elements.is_empty() {
            return Ok(VelaArray::default());
        }
        Ok(VelaArray { dims, elements })
    }

    /// A two-dimensional array of rows, all of one length.
    pub fn from_rows<R: AsRef<[Option<Vela>]>>(rows: &[R]) -> Result<VelaArray, Error> {
        let width = rows.first().map_or(0, |row| row.as_ref().len());
        if let Some(row) = rows.iter().find(|row| row.as_ref().len() != width) {
            return Err(Error::Shape(format!(
                "rows of {} and {} elements",
                width,
                row.as_ref().len()
            )));
        }
        let elements = rows
            .iter()
            .flat_map(|row| row.as_ref().iter().copied())
            .collect();
        VelaArray::new(vec![rows.len(), width], elements)
    }

    /// The length of each dimension; none for an empty array.
    pub fn dims(&self) -> &[usize] {
        &self.dims
    }

    /// The elements, the last dimension varying fastest.
    pub fn elements(&self) -> &[Option<Vela>] {
        &self.elements
    }

    /// The element at these indexes, counted from 0 in each dimension; `None` outside the
    /// array (or for another number of indexes), `Some(None)` for a NULL.
    pub fn get(&self, at: &[usize]) -> Option<Option<Vela>> {
        if at.len() != self.dims.len() || at.is_empty() {
            return None;
        }
        let mut index = 0;
        for (&i, &len) in at.iter().zip(&self.dims) {
            if i >= len {
                return None;
            }
            index = index * len + i;
        }
        Some(self.elements[index])
    }

    /// The rows of the last dimension, in order (for two dimensions, the rows of the array).
    pub fn rows(&self) -> std::slice::Chunks<'_, Option<Vela>> {
        self.elements
            .chunks(self.dims.last().copied().unwrap_or(1).max(1))
    }
}

fn read_i32(buf: &mut &[u8]) -> Result<i32, Error> {
    if buf.len() < 4 {
        return Err(Error::Shape("a binary array that ends early".to_owned()));
    }
    let (head, rest) = buf.split_at(4);
    *buf = rest;
    Ok(i32::from_be_bytes([head[0], head[1], head[2], head[3]]))
}

impl<'a> FromSql<'a> for VelaArray {
    fn from_sql(_: &Type, raw: &'a [u8]) -> Result<VelaArray, Box<dyn StdError + Sync + Send>> {
        let mut buf = raw;
        let ndims = read_i32(&mut buf)?;
        if !(0..=MAX_DIMS as i32).contains(&ndims) {
            return Err(Error::Shape(format!("{} dimensions", ndims)).into());
        }
        read_i32(&mut buf)?; // whether it holds NULLs: each element says
        read_i32(&mut buf)?; // the element type, which accepts() has checked
        let mut dims = Vec::with_capacity(ndims as usize);
        for _ in 0..ndims {
            let len = read_i32(&mut buf)?;
            read_i32(&mut buf)?; // the lower bound
            dims.push(
                usize::try_from(len)
                    .map_err(|_| Error::Shape(format!("a dimension of {}", len)))?,
            );
        }
        // Each element takes 4 bytes at least: no more can be in what is left.
        // (An empty array has no dimensions, and no elements.)
        let product = match dims.is_empty() {
            true => Some(0),
            false => dims
                .iter()
                .try_fold(1usize, |count, &len| count.checked_mul(len)),
        };
        let count = match product {
            Some(count) if count <= buf.len() / 4 => count,
            _ => {
                return Err(
                    Error::Shape(format!("dimensions {:?} in {} bytes", dims, raw.len())).into(),
                )
            }
        };
        let mut elements = Vec::with_capacity(count);
        for _ in 0..count {
            let len = read_i32(&mut buf)?;
            if len < 0 {
                elements.push(None);
                continue;
            }
            if buf.len() < len as usize {
                return Err(
                    Error::Shape("a binary array that ends inside an element".to_owned()).into(),
                );
            }
            let (element, rest) = buf.split_at(len as usize);
            buf = rest;
            elements.push(Some(Vela::from_bytes(element)?));
        }
        if !buf.is_empty() {
            return Err(Error::Shape(format!("{} bytes after the elements", buf.len())).into());
        }
        Ok(VelaArray::new(dims, elements)?)
    }

    fn accepts(ty: &Type) -> bool {
        matches!(ty.kind(), Kind::Array(member) if is_vela(member))
    }
}

impl ToSql for VelaArray {
    fn to_sql(
        &self,
        ty: &Type,
        out: &mut BytesMut,
    ) -> Result<IsNull, Box<dyn StdError + Sync + Send>> {
        let member = match ty.kind() {
            Kind::Array(member) => member,
            _ => return Err(Error::Shape(format!("a parameter of type {}", ty.name())).into()),
        };
        let int =
            |n: usize| i32::try_from(n).map_err(|_| Error::Shape(format!("a dimension of {}", n)));
        out.reserve(12 + 8 * self.dims.len() + (4 + SIZE) * self.elements.len());
        out.put_i32(int(self.dims.len())?);
        out.put_i32(self.elements.iter().any(Option::is_none) as i32);
        out.put_u32(member.oid());
        for &len in &self.dims {
            out.put_i32(int(len)?);
            out.put_i32(1);
        }
        for element in &self.elements {
            match element {
                None => out.put_i32(-1),
                Some(value) => {
                    out.put_i32(SIZE as i32);
                    out.put_slice(&value.to_bytes());
                }
            }
        }
        Ok(IsNull::No)
    }

    fn accepts(ty: &Type) -> bool {
        <VelaArray as FromSql>::accepts(ty)
    }

    to_sql_checked!();
}

#[cfg(test)]
mod tests {
    use super::*;

    fn header(dims: &[i32]) -> Vec<u8> {
        let mut out = Vec::new();
        for word in [dims.len() as i32, 0, 0] {
            out.extend_from_slice(&word.to_be_bytes());
        }
        for &len in dims {
            out.extend_from_slice(&len.to_be_bytes());
            out.extend_from_slice(&1i32.to_be_bytes());
        }
        out
    }

    #[test]
    fn malformed_binary_arrays_are_errors() {
        let mut element = 24i32.to_be_bytes().to_vec();
        element.extend_from_slice(&Vela::local(1, 1).to_bytes());
        let joined = |parts: &[&[u8]]| parts.concat();
        let cases: Vec<(&str, Vec<u8>, &str)> = vec![
            (
                "more elements than bytes",
                joined(&[&header(&[1 << 30, 1 << 30]), &element]),
                "dimensions",
            ),
            (
                "an element short",
                joined(&[&header(&[2]), &element]),
                "ends early",
            ),
            (
                "an element cut",
                joined(&[&header(&[1]), &element[..20]]),
                "ends inside",
            ),
            (
                "bytes left over",
                joined(&[&header(&[1]), &element, &[0]]),
                "after the elements",
            ),
            ("seven dimensions", header(&[1; 7]), "7 dimensions"),
            ("a negative length", header(&[-1]), "a dimension of -1"),
            (
                "16 bytes",
                joined(&[&header(&[1]), &16i32.to_be_bytes(), &[0; 16]]),
                "24 bytes, not 16",
            ),
            ("nothing", Vec::new(), "ends early"),
        ];
        for (name, bytes, error) in cases {
            let got = VelaArray::from_sql(&Type::BYTEA_ARRAY, &bytes).map(|a| a.dims().to_vec());
            match got {
                Err(e) if e.to_string().contains(error) => {}
                other => panic!("{}: {:?}", name, other.map_err(|e| e.to_string())),
            }
        }
    }

    #[test]
    fn shapes() {
        let a = Some(Vela::local(1, 1));
        assert!(VelaArray::new(vec![2, 3], vec![a; 5]).is_err());
        assert!(VelaArray::new(vec![], vec![a]).is_err());
        assert_eq!(
            VelaArray::new(vec![2, 0], vec![]).unwrap(),
            VelaArray::default()
        );
        assert_eq!(
            VelaArray::from_rows::<[Option<Vela>; 0]>(&[]).unwrap(),
            VelaArray::default()
        );
        let cube = VelaArray::new(vec![2, 1, 2], vec![a, None, None, a]).unwrap();
        assert_eq!(
            (cube.get(&[1, 0, 1]), cube.get(&[0, 0, 1])),
            (Some(a), Some(None))
        );
        assert_eq!((cube.get(&[2, 0, 0]), cube.get(&[0, 0])), (None, None));
    }
}
