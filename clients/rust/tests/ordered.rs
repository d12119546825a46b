//! The ordered ids' generator against the table of cases every client and the server are held
//! to (`clients/ordered_ids.json`): the ids made from each clock reading and random bytes, the
//! times read back, the order; and on a real server: its `vela_id_time` reads the client's ids,
//! and ids made in turn by the client and by `vela_new_global`, a few milliseconds apart, sort
//! there as they were made.

mod common;

use std::collections::VecDeque;
use std::path::PathBuf;

use common::{hex, Database};
use serde_json::Value;
use vela_postgres::ordered::{new_global, OrderedIds};
use vela_postgres::Vela;

fn table() -> Value {
    let path = match std::env::var_os("VELA_SOURCE_DIR") {
        Some(source) => PathBuf::from(source)
            .join("clients")
            .join("ordered_ids.json"),
        None => PathBuf::from(env!("CARGO_MANIFEST_DIR"))
            .join("..")
            .join("ordered_ids.json"),
    };
    let text =
        std::fs::read_to_string(&path).unwrap_or_else(|e| panic!("{}: {}", path.display(), e));
    serde_json::from_str(&text).expect("ordered_ids.json is JSON")
}

#[test]
fn the_table_of_cases() {
    let table = table();
    for sequence in table["sequences"].as_array().unwrap() {
        let steps = sequence["steps"].as_array().unwrap();
        let mut readings: VecDeque<i64> = steps
            .iter()
            .map(|s| s["now_us"].as_i64().unwrap())
            .collect();
        let mut draws: VecDeque<Vec<u8>> = steps
            .iter()
            .map(|s| hex(s["random"].as_str().unwrap()))
            .collect();
        let start = sequence["start"].as_object().map(|start| {
            (
                start["unix_ms"].as_u64().unwrap(),
                start["counter"].as_u64().unwrap() as u32,
            )
        });
        let mut generator = OrderedIds::with(
            move || readings.pop_front().unwrap(),
            move |buffer: &mut [u8]| {
                buffer.copy_from_slice(&draws.pop_front().unwrap());
                Ok(())
            },
            start,
        );
        for step in steps {
            let made = generator.new_global(7).unwrap();
            let text = made.to_string();
            assert_eq!(
                text,
                format!("7:{}", step["id"].as_str().unwrap()),
                "{}",
                sequence["name"]
            );
            assert_eq!(&text[16..17], "8", "the version of {}", text);
            assert!("89ab".contains(&text[21..22]), "the variant of {}", text);
            assert_eq!(made.id_time_ms(), step["unix_ms"].as_u64());
        }
    }
    for case in table["times"].as_array().unwrap() {
        let value: Vela = case["vela"].as_str().unwrap().parse().unwrap();
        assert_eq!(
            value.id_time_ms(),
            case["unix_ms"].as_u64(),
            "{}",
            case["vela"]
        );
    }
    let order: Vec<Vela> = table["order"]
        .as_array()
        .unwrap()
        .iter()
        .map(|text| text.as_str().unwrap().parse().unwrap())
        .collect();
    let mut sorted: Vec<Vela> = order.iter().rev().copied().collect();
    sorted.sort();
    assert_eq!(sorted, order);
    let mut failing = OrderedIds::with(
        || 0,
        |_: &mut [u8]| {
            Err(std::io::Error::new(
                std::io::ErrorKind::Other,
                "no random bytes",
            ))
        },
        None,
    );
    assert!(failing.new_global(1).is_err());
}

#[tokio::test]
async fn with_the_server() {
    let database = Database::fresh("ordered").await;
    let client = &database.client;
    let mut made = Vec::new();
    for turn in 0..10 {
        if turn % 2 == 1 {
            let row = client
                .query_one("SELECT vela_new_global(5)", &[])
                .await
                .unwrap();
            made.push(row.get::<_, Vela>(0));
        } else {
            let value = new_global(5).unwrap();
            let row = client
                .query_one(
                    "SELECT (extract(epoch FROM vela_id_time($1)) * 1000)::bigint",
                    &[&value],
                )
                .await
                .unwrap();
            assert_eq!(Some(row.get::<_, i64>(0) as u64), value.id_time_ms());
            made.push(value);
        }
        std::thread::sleep(std::time::Duration::from_millis(3));
    }
    let row = client
        .query_one(
            "SELECT array_agg(u.v ORDER BY u.v) FROM unnest($1::vela[]) AS u(v)",
            &[&made],
        )
        .await
        .unwrap();
    assert_eq!(row.get::<_, Vec<Vela>>(0), made);
    database.drop().await;
}
