// Slows down password guessing. Each key (a user name, a client address) may fail a few times
// freely; after that it is locked for a delay that doubles with every further failure, up to a
// ceiling. While a key is locked every attempt is refused, even one with the right password,
// otherwise the lock would not slow a guesser down. Failures are forgotten after a quiet
// period. Memory stays bounded: the oldest entries are dropped beyond `maxEntries`.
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

export class FailureThrottle {
  private readonly entries = new Map<string, Entry>();
  private readonly clock: () => number;
  private readonly maxEntries: number;

  constructor(private readonly options: ThrottleOptions) {
    this.clock = options.clock ?? Date.now;
    this.maxEntries = options.maxEntries ?? 100_000;
  }

  // Milliseconds the key must still wait; 0 when it may try now.
  waitMs(key: string): number {
    const entry = this.current(key);
    return entry ? Math.max(0, entry.lockedUntil - this.clock()) : 0;
  }

  recordFailure(key: string): void {
    const time = this.clock();
    const entry = this.current(key) ?? { failures: 0, lockedUntil: 0, lastFailure: time };
    entry.failures += 1;
    entry.lastFailure = time;
    const excess = entry.failures - this.options.freeFailures;
    if (excess > 0) {
      const delay = Math.min(this.options.baseDelayMs * 2 ** Math.min(excess - 1, 30), this.options.maxDelayMs);
      entry.lockedUntil = time + delay;
    }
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

  private current(key: string): Entry | undefined {
    const entry = this.entries.get(key);
    if (entry && this.clock() - entry.lastFailure > this.options.forgetAfterMs && this.clock() >= entry.lockedUntil) {
      this.entries.delete(key);
      return undefined;
    }
    return entry;
  }
}
