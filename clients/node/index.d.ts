// Types of the vela-postgres package (CommonJS).

/** The size of the binary form. */
export const SIZE: 24;

/** A vela value: obj, a signed 64-bit number, and a local id (bigint) or a global id (UUID text). */
export class Vela {
  /**
   * obj: bigint or safe integer in the signed 64-bit range. id: a local id from 0 to 2^64 - 1
   * (bigint or safe integer), or a UUID text (hyphenated or 32 hex digits, either case). A
   * UUID whose last eight bytes are zero is a local id, as on the server.
   */
  constructor(obj: bigint | number, id: bigint | number | string);
  readonly obj: bigint;
  /** The local id, or the global id as its hyphenated lower-case text. */
  readonly id: bigint | string;
  readonly isLocal: boolean;
  readonly isGlobal: boolean;
  /** The canonical text's value; throws for any text outside docs/binary-format.md's forms. */
  static parse(text: string): Vela;
  /** The value of the 24-byte binary form; throws for any other length. */
  static fromBuffer(buffer: Uint8Array): Vela;
  /** -1, 0 or 1, as the server's ORDER BY. */
  static compare(a: Vela, b: Vela): -1 | 0 | 1;
  toBuffer(): Buffer;
  /** The canonical text, as the server writes it. */
  toString(): string;
  toPostgres(): string;
  toJSON(): string;
  equals(other: unknown): boolean;
}

export function compare(a: Vela, b: Vela): -1 | 0 | 1;

export interface VelaOids {
  oid: number;
  arrayOid: number;
}

/** Anything with node-postgres's query(text, values): a Client, a Pool, a PoolClient. */
export interface Queryable {
  query(text: string, values?: unknown[]): Promise<{ rows: any[] }>;
}

/** A node-postgres Client (or PoolClient). */
export interface TypeParserTarget {
  setTypeParser(oid: number, format: 'text' | 'binary', parse: (value: any) => any): void;
}

/** Looks up the type's OIDs on the client and sets its parsers of vela and vela[]. */
export function register(client: Queryable & TypeParserTarget, options?: { name?: string }): Promise<VelaOids>;
/** A node-postgres Pool (pg-pool 3). */
export interface PoolLike extends Queryable {
  on(event: 'connect', listener: (client: TypeParserTarget) => void): unknown;
}

/**
 * Looks up the type's OIDs through the pool and sets the parsers of vela and vela[] on every
 * client of it: those it has now (idle or checked out) and each it makes from now on.
 */
export function registerPool(pool: PoolLike, options?: { name?: string }): Promise<VelaOids>;
export function lookupOids(queryable: Queryable, name?: string): Promise<VelaOids>;
/** Sets the parsers synchronously, from OIDs looked up before (a pool's 'connect' event). */
export function setParsers(client: TypeParserTarget, oids: VelaOids): void;
export type VelaArray = Array<Vela | null | VelaArray>;
export function parseTextArray(text: string): VelaArray;
export function parseBinaryArray(buffer: Buffer, oid: number): VelaArray;

/** A generator of global ids that keep their order, the same as the server's vela_new_global. */
export class OrderedIds {
  /**
   * clock: the Unix time in microseconds, a bigint or a number (the wall clock to the microsecond
   * by default); random: n random bytes
   * (crypto.randomBytes by default); start: go on from an id of that time and counter.
   */
  constructor(options?: {
    clock?: () => bigint | number;
    random?: (n: number) => Uint8Array;
    start?: { unixMs: number; counter: number } | null;
  });
  /** The next id as its UUID text. */
  nextUuid(): string;
  /** A new global id for obj. */
  newGlobal(obj: bigint | number): Vela;
}
/** A new global id for obj that sorts after those this process made before. */
export function newGlobal(obj: bigint | number): Vela;
/** The Unix time in milliseconds in an ordered id; null for a local id and a UUID not of version 8. */
export function idTimeMs(value: Vela): number | null;
