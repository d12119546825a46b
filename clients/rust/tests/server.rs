//! The conversions against a real server (the test cluster): round trips in binary and through
//! the server's text, bytes equal to vela_send, the order of ORDER BY, arrays with NULLs (of more
//! dimensions too), binary
//! COPY of 10,000 values, and errors in place of wrong values.

mod common;

use common::{cases, Database};
use futures_util::{pin_mut, TryStreamExt};
use tokio_postgres::binary_copy::{BinaryCopyInWriter, BinaryCopyOutStream};
use tokio_postgres::types::{Kind, Type};
use vela_postgres::{Vela, VelaArray};

/// Values of a small generator of its own (splitmix64), so that a failure repeats: objs from a
/// narrow range, so that many share one, and local and global ids alike.
fn random_values(count: usize, seed: u64) -> Vec<Vela> {
    let mut state = seed;
    let mut next = move || {
        state = state.wrapping_add(0x9e3779b97f4a7c15);
        let mut z = state;
        z = (z ^ (z >> 30)).wrapping_mul(0xbf58476d1ce4e5b9);
        z = (z ^ (z >> 27)).wrapping_mul(0x94d049bb133111eb);
        z ^ (z >> 31)
    };
    (0..count)
        .map(|_| {
            let obj = (next() % 7) as i64 - 3;
            let (low, high) = (next(), next());
            match next() % 3 {
                0 => Vela::local(obj, low),
                1 => Vela::local(obj, low % 100),
                _ => {
                    let mut uuid = [0u8; 16];
                    uuid[..8].copy_from_slice(&low.to_le_bytes());
                    uuid[8..].copy_from_slice(&(high | 1 << (next() % 64)).to_le_bytes());
                    Vela::from_uuid(obj, uuid)
                }
            }
        })
        .collect()
}

async fn vela_type(db: &Database) -> Type {
    db.client.prepare("SELECT $1::vela").await.unwrap().params()[0].clone()
}

#[tokio::test]
async fn values_round_trip_in_binary_and_text() {
    let db = Database::fresh("round_trip").await;
    for case in cases().values {
        let binary = db
            .client
            .query_one(
                "SELECT $1::vela, $1::vela::text, vela_send($1)",
                &[&case.value],
            )
            .await
            .unwrap();
        assert_eq!(binary.get::<_, Vela>(0), case.value);
        assert_eq!(binary.get::<_, String>(1), case.text);
        assert_eq!(binary.get::<_, Vec<u8>>(2), case.binary, "{}", case.text);
        let text = db
            .client
            .query_one("SELECT $1::text::vela", &[&case.value.to_string()])
            .await
            .unwrap();
        assert_eq!(text.get::<_, Vela>(0), case.value);
        let simple = db
            .client
            .simple_query(&format!("SELECT '{}'::vela", case.text))
            .await
            .unwrap();
        match &simple[0] {
            tokio_postgres::SimpleQueryMessage::Row(row) => {
                assert_eq!(row.get(0).unwrap().parse::<Vela>().unwrap(), case.value)
            }
            other => panic!("no row: {:?}", std::mem::discriminant(other)),
        }
    }
    db.drop().await;
}

#[tokio::test]
async fn accepted_texts_mean_the_same_value_to_the_server() {
    let db = Database::fresh("accepted").await;
    for (text, value) in cases().accepted {
        let row = db
            .client
            .query_one("SELECT $1::text::vela", &[&text])
            .await
            .unwrap();
        assert_eq!(
            row.get::<_, Vela>(0),
            text.parse::<Vela>().unwrap(),
            "{:?}",
            text
        );
        assert_eq!(row.get::<_, Vela>(0).to_string(), value);
    }
    db.drop().await;
}

#[tokio::test]
async fn order_of_random_values_is_order_by() {
    let db = Database::fresh("order").await;
    db.client
        .batch_execute("CREATE TABLE refs (ref vela)")
        .await
        .unwrap();
    let mut values = random_values(2000, 7);
    let insert = db
        .client
        .prepare("INSERT INTO refs SELECT unnest($1::vela[])")
        .await
        .unwrap();
    db.client.execute(&insert, &[&values]).await.unwrap();
    let ordered: Vec<Vela> = db
        .client
        .query("SELECT ref FROM refs ORDER BY ref", &[])
        .await
        .unwrap()
        .iter()
        .map(|row| row.get(0))
        .collect();
    values.sort();
    assert_eq!(ordered, values);
    let (min, max): (Vela, Vela) = {
        let row = db
            .client
            .query_one("SELECT min(ref), max(ref) FROM refs", &[])
            .await
            .unwrap();
        (row.get(0), row.get(1))
    };
    assert_eq!((min, max), (values[0], values[values.len() - 1]));
    db.drop().await;
}

#[tokio::test]
async fn arrays_with_nulls() {
    let db = Database::fresh("arrays").await;
    let values: Vec<Option<Vela>> = cases()
        .values
        .iter()
        .map(|case| Some(case.value))
        .chain([None])
        .chain([Some(Vela::local(1, 2)), None])
        .collect();
    let row = db
        .client
        .query_one(
            "SELECT $1::vela[], array_length($1, 1), $1::text",
            &[&values],
        )
        .await
        .unwrap();
    assert_eq!(row.get::<_, Vec<Option<Vela>>>(0), values);
    assert_eq!(row.get::<_, i32>(1) as usize, values.len());
    let texts: Vec<String> = values
        .iter()
        .map(|v| v.map_or("NULL".to_owned(), |v| v.to_string()))
        .collect();
    assert_eq!(row.get::<_, String>(2), format!("{{{}}}", texts.join(",")));
    let built = db
        .client
        .query_one("SELECT ARRAY['1:2'::vela, NULL, '0:1']", &[])
        .await
        .unwrap();
    assert_eq!(
        built.get::<_, Vec<Option<Vela>>>(0),
        vec![Some(Vela::local(1, 2)), None, Some(Vela::local(0, 1))]
    );
    // An array with a NULL is no Vec<Vela>: an error, never a shorter list.
    assert!(built.try_get::<_, Vec<Vela>>(0).is_err());
    let empty: Vec<Vela> = db
        .client
        .query_one("SELECT '{}'::vela[]", &[])
        .await
        .unwrap()
        .get(0);
    assert!(empty.is_empty());
    db.drop().await;
}

#[tokio::test]
async fn arrays_of_more_dimensions() {
    let db = Database::fresh("arrays_of_more_dimensions").await;
    let (a, b) = (
        Some(Vela::local(5, 42)),
        Some("-1:01234567-89ab-cdef-0123-456789abcdef".parse().unwrap()),
    );
    let grid = VelaArray::from_rows(&[[a, None, b], [None, b, a]]).unwrap();
    let row = db
        .client
        .query_one(
            "SELECT $1::vela[], array_dims($1), $1::text, '{{{1:1},{NULL}}}'::vela[],
                    '[0:1]={1:1,NULL}'::vela[], '{}'::vela[]",
            &[&grid],
        )
        .await
        .unwrap();
    assert_eq!(row.get::<_, VelaArray>(0), grid);
    assert_eq!(row.get::<_, String>(1), "[1:2][1:3]");
    assert_eq!(
        row.get::<_, String>(2),
        "{{5:42,NULL,-1:01234567-89ab-cdef-0123-456789abcdef},\
         {NULL,-1:01234567-89ab-cdef-0123-456789abcdef,5:42}}"
    );
    let one = Some(Vela::local(1, 1));
    let cube = row.get::<_, VelaArray>(3);
    assert_eq!(
        (cube.dims(), cube.elements()),
        (&[1, 2, 1][..], &[one, None][..])
    );
    // Lower bounds are not kept; one dimension reads as a Vec too.
    let bounded = row.get::<_, VelaArray>(4);
    assert_eq!(
        (bounded.dims(), bounded.elements()),
        (&[2][..], &[one, None][..])
    );
    assert_eq!(row.get::<_, Vec<Option<Vela>>>(4), [one, None]);
    assert_eq!(row.get::<_, VelaArray>(5), VelaArray::default());
    // postgres-types' Vec is one dimension only: an error, never the elements flattened.
    assert!(row.try_get::<_, Vec<Option<Vela>>>(0).is_err());
    // Only an array of vela is a VelaArray.
    let other = db
        .client
        .query_one("SELECT '{1}'::int8[]", &[])
        .await
        .unwrap();
    assert!(other.try_get::<_, VelaArray>(0).is_err());
    db.drop().await;
}

#[tokio::test]
async fn binary_copy_of_ten_thousand_values() {
    let db = Database::fresh("copy").await;
    db.client
        .batch_execute("CREATE TABLE refs (n int, ref vela)")
        .await
        .unwrap();
    let ty = vela_type(&db).await;
    let values = random_values(10_000, 11);
    let sink = db
        .client
        .copy_in("COPY refs (n, ref) FROM STDIN (FORMAT binary)")
        .await
        .unwrap();
    let writer = BinaryCopyInWriter::new(sink, &[Type::INT4, ty.clone()]);
    pin_mut!(writer);
    for (n, value) in values.iter().enumerate() {
        writer.as_mut().write(&[&(n as i32), value]).await.unwrap();
    }
    assert_eq!(writer.finish().await.unwrap(), values.len() as u64);
    let texts: Vec<String> = db
        .client
        .query("SELECT ref::text FROM refs ORDER BY n", &[])
        .await
        .unwrap()
        .iter()
        .map(|row| row.get(0))
        .collect();
    assert_eq!(
        texts,
        values.iter().map(Vela::to_string).collect::<Vec<_>>()
    );

    let source = db
        .client
        .copy_out("COPY (SELECT ref FROM refs ORDER BY n) TO STDOUT (FORMAT binary)")
        .await
        .unwrap();
    let rows = BinaryCopyOutStream::new(source, &[ty]);
    pin_mut!(rows);
    let mut read = Vec::new();
    while let Some(row) = rows.try_next().await.unwrap() {
        read.push(row.get::<Vela>(0));
    }
    assert_eq!(read, values);
    db.drop().await;
}

#[tokio::test]
async fn other_types_are_never_read_as_vela() {
    let db = Database::fresh("other_types").await;
    // Each of these has a binary form that Vela::from_bytes would take or that is near it; the
    // type's name decides, so each is refused before its bytes are looked at.
    let queries = [
        "SELECT '\\x05000000000000002a000000000000000000000000000000'::bytea",
        "SELECT '5:42'::text",
        "SELECT '01234567-89ab-cdef-0123-456789abcdef'::uuid",
        "SELECT 5::bigint",
        "SELECT '{5:42}'::vela[]",
    ];
    for query in queries {
        let row = db.client.query_one(query, &[]).await.unwrap();
        assert!(row.try_get::<_, Vela>(0).is_err(), "{}", query);
    }
    // A domain over vela is sent as its base type, and so is read; a parameter of the domain
    // is written as vela, a domain over another type is no vela.
    db.client
        .batch_execute(
            "CREATE DOMAIN ref AS vela CHECK (vela_obj(VALUE) > 0); CREATE DOMAIN label AS text",
        )
        .await
        .unwrap();
    let row = db
        .client
        .query_one("SELECT '5:42'::ref", &[])
        .await
        .unwrap();
    assert_eq!(row.get::<_, Vela>(0), Vela::local(5, 42));
    let statement = db.client.prepare("SELECT $1::ref::text").await.unwrap();
    assert!(matches!(statement.params()[0].kind(), Kind::Domain(_)));
    let row = db
        .client
        .query_one(&statement, &[&Vela::local(5, 42)])
        .await
        .unwrap();
    assert_eq!(row.get::<_, String>(0), "5:42");
    let refused = db
        .client
        .query_one(&statement, &[&Vela::local(-5, 42)])
        .await
        .unwrap_err();
    assert!(
        refused.to_string().contains("check constraint"),
        "{}",
        refused
    );
    let error = db
        .client
        .query_one("SELECT $1::label", &[&Vela::local(5, 42)])
        .await
        .unwrap_err();
    assert!(
        error.to_string().contains("vela_postgres::Vela"),
        "{}",
        error
    );
    // A parameter of another type is not sent a Vela.
    let error = db
        .client
        .query_one("SELECT $1::bytea", &[&Vela::local(5, 42)])
        .await
        .unwrap_err();
    assert!(
        error.to_string().contains("vela_postgres::Vela"),
        "{}",
        error
    );
    db.drop().await;
}
