import type { RedisCommands } from './redis-throttle';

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

export interface WriteLimit {
  // Takes one write from the user's bucket; resolves to 0 when allowed, otherwise to the
  // milliseconds until the next write is.
  take(userId: string): Promise<number>;
}

// In this process: the limit of a single node.
export class WriteLimiter implements WriteLimit {
  private readonly buckets = new Map<string, Bucket>();
  private readonly clock: () => number;
  private readonly maxEntries: number;

  constructor(private readonly options: WriteLimitOptions = DEFAULT_WRITE_LIMIT) {
    this.clock = options.clock ?? Date.now;
    this.maxEntries = options.maxEntries ?? 100_000;
  }

  async take(userId: string): Promise<number> {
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

// The same bucket in Redis, one per user for the whole cluster, so that spreading writes
// over the nodes gains nothing. One script per write, timed by the Redis server's clock.
const SCRIPT = `
local t = redis.call('TIME')
local now = tonumber(t[1]) * 1000 + math.floor(tonumber(t[2]) / 1000)
local burst, rate = tonumber(ARGV[1]), tonumber(ARGV[2])
local tokens = tonumber(redis.call('HGET', KEYS[1], 'n') or ARGV[1])
local at = tonumber(redis.call('HGET', KEYS[1], 't') or now)
tokens = math.min(burst, tokens + math.max(0, now - at) / 1000 * rate)
local wait = 0
if tokens < 1 then
  wait = math.ceil((1 - tokens) / rate * 1000)
else
  tokens = tokens - 1
end
redis.call('HSET', KEYS[1], 'n', tostring(tokens), 't', now)
redis.call('PEXPIRE', KEYS[1], math.ceil(burst / rate * 1000) + 1000)
return wait
`;

export class RedisWriteLimiter implements WriteLimit {
  constructor(
    private readonly redis: RedisCommands,
    private readonly options: WriteLimitOptions = DEFAULT_WRITE_LIMIT,
  ) {}

  async take(userId: string): Promise<number> {
    const { burst, perSecond } = this.options;
    const wait = await this.redis.sendCommand(['EVAL', SCRIPT, '1', `nembrel:writes:${userId}`, String(burst), String(perSecond)]);
    return Number(wait);
  }
}
