//! The `vela` value of PostgreSQL: `obj`, a signed 64-bit number, and an id of 16 bytes that is
//! a local 64-bit number or a global UUID, with the server's order, its text and its 24-byte
//! binary form (the rules of `docs/binary-format.md`), and the `postgres-types` conversions
//! that `tokio-postgres` and `postgres` use to send and read it.
//!
//! ```
//! use vela_postgres::{Id, Vela};
//!
//! let local = Vela::local(5, 42);
//! let global: Vela = "-1:01234567-89ab-cdef-0123-456789abcdef".parse().unwrap();
//! assert_eq!(local.to_string(), "5:42");
//! assert_eq!(global.id(), Id::Global(*b"\x01\x23\x45\x67\x89\xab\xcd\xef\x01\x23\x45\x67\x89\xab\xcd\xef"));
//! assert!(global < local);
//! assert_eq!("005:+0042".parse::<Vela>().unwrap(), local);
//! assert_eq!(Vela::from_bytes(&local.to_bytes()).unwrap(), local);
//! ```

mod array;
mod error;
pub mod ordered;
mod sql;
mod text;
#[cfg(feature = "serde")]
mod with_serde;
#[cfg(feature = "uuid")]
mod with_uuid;

pub use array::VelaArray;
pub use error::Error;

use std::fmt;

/// The length of the binary form.
pub const SIZE: usize = 24;

/// A `vela` value. Equality, hashing and `Ord` are the server's `=` and `ORDER BY`: by `obj`,
/// then by the 16 id bytes as one unsigned 128-bit little-endian number (so every local id of
/// one `obj` comes before every global id).
#[derive(Clone, Copy, PartialEq, Eq, Hash, PartialOrd, Ord)]
pub struct Vela {
    obj: i64,
    /// The 16 id bytes read as one little-endian number: a local id is below 2^64.
    id: u128,
}

/// The id of a value: a local number, or a global UUID's 16 bytes in the order its text
/// writes them (bytes 8 to 15 never all zero).
#[derive(Clone, Copy, Debug, PartialEq, Eq, Hash)]
pub enum Id {
    Local(u64),
    Global([u8; 16]),
}

impl Vela {
    /// The value with a local id.
    pub const fn local(obj: i64, id: u64) -> Vela {
        Vela {
            obj,
            id: id as u128,
        }
    }

    /// The value made from a UUID's 16 bytes (in text order), as the server makes it: when the
    /// last eight bytes are zero the id is local, the number of the first eight read
    /// little-endian (the nil UUID is the local id 0); otherwise it is that global id.
    pub const fn from_uuid(obj: i64, uuid: [u8; 16]) -> Vela {
        Vela {
            obj,
            id: u128::from_le_bytes(uuid),
        }
    }

    pub const fn obj(&self) -> i64 {
        self.obj
    }

    pub const fn is_local(&self) -> bool {
        self.id <= u64::MAX as u128
    }

    pub const fn is_global(&self) -> bool {
        !self.is_local()
    }

    pub const fn id(&self) -> Id {
        if self.is_local() {
            Id::Local(self.id as u64)
        } else {
            Id::Global(self.id.to_le_bytes())
        }
    }

    /// The 24-byte binary form: `obj` little-endian, then the 16 id bytes.
    pub fn to_bytes(&self) -> [u8; SIZE] {
        let mut bytes = [0u8; SIZE];
        bytes[..8].copy_from_slice(&self.obj.to_le_bytes());
        bytes[8..].copy_from_slice(&self.id.to_le_bytes());
        bytes
    }

    /// The value of its binary form; an error for any length but 24.
    pub fn from_bytes(bytes: &[u8]) -> Result<Vela, Error> {
        let bytes: &[u8; SIZE] = bytes.try_into().map_err(|_| Error::Length(bytes.len()))?;
        let (obj, id) = bytes.split_at(8);
        Ok(Vela {
            obj: i64::from_le_bytes(obj.try_into().expect("8 bytes")),
            id: u128::from_le_bytes(id.try_into().expect("16 bytes")),
        })
    }
}

/// The canonical text, as the server writes it: `5:42`,
/// `-1:01234567-89ab-cdef-0123-456789abcdef`.
impl fmt::Display for Vela {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        match self.id() {
            Id::Local(id) => write!(f, "{}:{}", self.obj, id),
            Id::Global(uuid) => {
                write!(f, "{}:", self.obj)?;
                text::write_uuid(f, &uuid)
            }
        }
    }
}

impl fmt::Debug for Vela {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        write!(f, "Vela({})", self)
    }
}

/// Reads exactly the texts the server reads without replacing any part (see
/// `docs/binary-format.md`); every other text is an error.
impl std::str::FromStr for Vela {
    type Err = Error;

    fn from_str(text: &str) -> Result<Vela, Error> {
        text::parse(text)
    }
}

impl TryFrom<&[u8]> for Vela {
    type Error = Error;

    fn try_from(bytes: &[u8]) -> Result<Vela, Error> {
        Vela::from_bytes(bytes)
    }
}

impl From<Vela> for [u8; SIZE] {
    fn from(value: Vela) -> [u8; SIZE] {
        value.to_bytes()
    }
}

/// The examples of README.md, run as doctests (those that connect use `DATABASE_URL`).
#[cfg(doctest)]
#[doc = include_str!("../README.md")]
pub struct ReadmeExamples;
