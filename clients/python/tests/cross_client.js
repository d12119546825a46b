'use strict';
// The Node side of cross_client_test.py, on the database named by PGDATABASE:
//   node cross_client.js write   inserts the texts read from stdin (a JSON list) into node_wrote,
//                                half as text parameters, half as binary ones
//   node cross_client.js read    prints the values of python_wrote, in order, as a JSON list
const { Vela, register } = require('../../node');
const pg = require('pg');

async function main(command) {
  const client = new pg.Client();
  await client.connect();
  try {
    await register(client);
    if (command === 'write') {
      const texts = JSON.parse(require('fs').readFileSync(0, 'utf8'));
      for (const [n, text] of texts.entries()) {
        const value = Vela.parse(text);
        await client.query('INSERT INTO node_wrote VALUES ($1, $2::vela)', [n, n % 2 ? value.toBuffer() : value]);
      }
    } else if (command === 'read') {
      const { rows } = await client.query('SELECT v FROM python_wrote ORDER BY n');
      if (!rows.every((row) => row.v instanceof Vela)) throw new Error('not every value is a Vela');
      process.stdout.write(JSON.stringify(rows.map((row) => row.v.toString())));
    } else {
      throw new Error(`unknown command ${command}`);
    }
  } finally {
    await client.end();
  }
}

main(process.argv[2]).catch((error) => {
  console.error(error);
  process.exit(1);
});
