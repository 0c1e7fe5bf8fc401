// Slows down password guessing. Each key (a user name, a client address) may fail a few times
// freely; after that it is locked for a delay that doubles with every further failure, up to a
// ceiling. While a key is locked every attempt is refused, even one with the right password,
// otherwise the lock would not slow a guesser down. Failures are forgotten after a quiet
// period. Memory stays bounded: the oldest entries are dropped beyond `maxEntries`.
//
// An attempt counts from the moment it starts, not only once its password hash has been
// checked: otherwise a burst of parallel guesses would all pass the lock check while the
// first ones are still being hashed.
export interface ThrottleOptions {
  freeFailures: number;
  baseDelayMs: number;
  maxDelayMs: number;
  forgetAfterMs: number;
  maxEntries?: number;
  clock?: () => number;
}

interface Entry {
  failures: number;
  lockedUntil: number;
  lastFailure: number;
}

// What the routes need of a throttle, whether it lives in this process or in Redis (several
// nodes share one count, or a guesser would get a fresh allowance on every node).
export interface Throttle {
  // Counts an attempt as under way and returns 0, or returns how many ms the key must still
  // wait, counting nothing.
  tryBegin(key: string): Promise<number>;
  // Ends an attempt that tryBegin let through.
  end(key: string): Promise<void>;
  recordFailure(key: string): Promise<void> | void;
  reset(key: string): Promise<void> | void;
}

export class FailureThrottle implements Throttle {
  private readonly entries = new Map<string, Entry>();
  // Attempts started and not yet finished; bounded by the requests in flight.
  private readonly pending = new Map<string, number>();
  private readonly clock: () => number;
  private readonly maxEntries: number;

  constructor(private readonly options: ThrottleOptions) {
    this.clock = options.clock ?? Date.now;
    this.maxEntries = options.maxEntries ?? 100_000;
  }

  // Milliseconds the key must still wait; 0 when it may try now.
  // Attempts under way are counted as if they had already failed.
  waitMs(key: string): number {
    const entry = this.current(key);
    const locked = entry ? Math.max(0, entry.lockedUntil - this.clock()) : 0;
    const pending = this.pending.get(key) ?? 0;
    const excess = (entry?.failures ?? 0) + pending - this.options.freeFailures;
    return pending > 0 && excess > 0 ? Math.max(locked, this.delay(excess)) : locked;
  }

  // Marks an attempt as under way until the returned function is called.
  begin(key: string): () => void {
    this.pending.set(key, (this.pending.get(key) ?? 0) + 1);
    let ended = false;
    return () => {
      if (ended) return;
      ended = true;
      const left = (this.pending.get(key) ?? 1) - 1;
      if (left > 0) this.pending.set(key, left);
      else this.pending.delete(key);
    };
  }

  async tryBegin(key: string): Promise<number> {
    const wait = this.waitMs(key);
    if (wait === 0) this.pending.set(key, (this.pending.get(key) ?? 0) + 1);
    return wait;
  }

  async end(key: string): Promise<void> {
    const left = (this.pending.get(key) ?? 1) - 1;
    if (left > 0) this.pending.set(key, left);
    else this.pending.delete(key);
  }

  recordFailure(key: string): void {
    const time = this.clock();
    const entry = this.current(key) ?? { failures: 0, lockedUntil: 0, lastFailure: time };
    entry.failures += 1;
    entry.lastFailure = time;
    const excess = entry.failures - this.options.freeFailures;
    if (excess > 0) entry.lockedUntil = time + this.delay(excess);
    // Re-inserting keeps the map in least-recently-failed order for eviction.
    this.entries.delete(key);
    this.entries.set(key, entry);
    while (this.entries.size > this.maxEntries) {
      const oldest = this.entries.keys().next().value as string;
      this.entries.delete(oldest);
    }
  }

  reset(key: string): void {
    this.entries.delete(key);
  }

  private delay(excess: number): number {
    return Math.min(this.options.baseDelayMs * 2 ** Math.min(excess - 1, 30), this.options.maxDelayMs);
  }

  private current(key: string): Entry | undefined {
    const entry = this.entries.get(key);
    if (entry && this.clock() - entry.lastFailure > this.options.forgetAfterMs && this.clock() >= entry.lockedUntil) {
      this.entries.delete(key);
      return undefined;
    }
    return entry;
  }
}
