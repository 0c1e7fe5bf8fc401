// Bounds how fast one user may change the workspace: a token bucket per user. The bucket is
// large, so that copying a whole local project onto the server (one request per experiment
// and note, with no retry on refusal) passes in one go, and it refills steadily, so that a
// script or a stolen token cannot fill the database at full speed.
export interface WriteLimitOptions {
  burst: number;
  perSecond: number;
  maxEntries?: number;
  clock?: () => number;
}

export const DEFAULT_WRITE_LIMIT: WriteLimitOptions = { burst: 1000, perSecond: 5 };

interface Bucket {
  tokens: number;
  at: number;
}

export class WriteLimiter {
  private readonly buckets = new Map<string, Bucket>();
  private readonly clock: () => number;
  private readonly maxEntries: number;

  constructor(private readonly options: WriteLimitOptions = DEFAULT_WRITE_LIMIT) {
    this.clock = options.clock ?? Date.now;
    this.maxEntries = options.maxEntries ?? 100_000;
  }

  // Takes one write from the user's bucket; returns 0 when allowed, otherwise the
  // milliseconds until the next write is.
  take(userId: string): number {
    const time = this.clock();
    const previous = this.buckets.get(userId);
    const refilled = previous
      ? Math.min(this.options.burst, previous.tokens + ((time - previous.at) / 1000) * this.options.perSecond)
      : this.options.burst;
    if (refilled < 1) {
      this.buckets.set(userId, { tokens: refilled, at: time });
      return Math.ceil(((1 - refilled) / this.options.perSecond) * 1000);
    }
    // Re-inserting keeps the least recently active users first, for eviction: a dropped
    // entry only gives that user a full bucket again.
    this.buckets.delete(userId);
    this.buckets.set(userId, { tokens: refilled - 1, at: time });
    while (this.buckets.size > this.maxEntries) this.buckets.delete(this.buckets.keys().next().value as string);
    return 0;
  }
}
