//! `postgres-types` conversions: a `Vela` goes to and comes from the server in the 24-byte binary
//! form, for a column, parameter or element whose type is named `vela`. Arrays follow from the
//! crate's own impls: `Vec<Vela>`, `&[Vela]` and `Vec<Option<Vela>>` are `vela[]` of one
//! dimension, with `None` for a NULL element; `Option<Vela>` is a value that may be NULL. A
//! `vela[]` of more dimensions is a `VelaArray` (`array.rs`).

use crate::{Vela, SIZE};
use bytes::{BufMut, BytesMut};
use postgres_types::{to_sql_checked, FromSql, IsNull, Kind, ToSql, Type};
use std::error::Error;

/// The type's OID differs from database to database, so a type is recognised by its name (the
/// extension's schema may be any) and its kind: never another type's bytes. A domain over vela
/// (a parameter for a domain's column) has vela's binary form.
pub(crate) fn is_vela(ty: &Type) -> bool {
    match ty.kind() {
        Kind::Simple => ty.name() == "vela",
        Kind::Domain(base) => is_vela(base),
        _ => false,
    }
}

impl<'a> FromSql<'a> for Vela {
    fn from_sql(_: &Type, raw: &'a [u8]) -> Result<Vela, Box<dyn Error + Sync + Send>> {
        Ok(Vela::from_bytes(raw)?)
    }

    fn accepts(ty: &Type) -> bool {
        is_vela(ty)
    }
}

impl ToSql for Vela {
    fn to_sql(&self, _: &Type, out: &mut BytesMut) -> Result<IsNull, Box<dyn Error + Sync + Send>> {
        out.reserve(SIZE);
        out.put_slice(&self.to_bytes());
        Ok(IsNull::No)
    }

    fn accepts(ty: &Type) -> bool {
        is_vela(ty)
    }

    to_sql_checked!();
}
