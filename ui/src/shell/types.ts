// Shapes every feature shares. Each feature folder keeps its own records in its `types.ts`;
// rows keep the store's snake-case column names, argument records use camel case, and an
// optional record field is left out when absent, never sent as null or as an empty text,
// except where the back end gives null a meaning of its own.

export type Id = string
/** UTC RFC 3339 text as written by the back end. */
export type Timestamp = string

/** The answer of a command that only reports success. */
export interface OkAck {
  ok: true
}

export interface HealthReport {
  ok: boolean
  migrationsApplied: number
}
