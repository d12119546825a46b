use std::fmt;

/// Why a text or a byte string is no `vela` value.
#[derive(Clone, Debug, PartialEq, Eq)]
#[non_exhaustive]
pub enum Error {
    /// A text outside the forms the server reads unchanged; it holds the text.
    Text(String),
    /// A binary form of another length than 24; it holds the length.
    Length(usize),
    /// Dimensions and elements that make no `vela[]` (rows of different lengths, a count of
    /// elements that is not the dimensions' product); it says which.
    Shape(String),
}

impl fmt::Display for Error {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        match self {
            Error::Text(text) => write!(
                f,
                "not a vela text: {:?} (expected OBJ:ID, OBJ a signed 64-bit number, ID an unsigned 64-bit number or a UUID)",
                text
            ),
            Error::Length(length) => {
                write!(f, "a vela binary value is {} bytes, not {}", crate::SIZE, length)
            }
            Error::Shape(what) => write!(f, "not a vela[]: {}", what),
        }
    }
}

impl std::error::Error for Error {}
