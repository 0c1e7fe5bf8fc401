import { createHash } from 'node:crypto';
import type { Throttle, ThrottleOptions } from './throttle';

// The sign-in throttle shared by every node of a cluster, in Redis: the same rules as
// FailureThrottle, each step one script, so two nodes cannot both let an attempt through on
// the same count. Times come from the Redis server's clock, the one clock all nodes share.
// Keys hold a hash of the user name or address, never the name itself, and expire once
// their failures would be forgotten anyway.
const SCRIPT = `
local t = redis.call('TIME')
local now = tonumber(t[1]) * 1000 + math.floor(tonumber(t[2]) / 1000)
local free, base, maxd, forget = tonumber(ARGV[2]), tonumber(ARGV[3]), tonumber(ARGV[4]), tonumber(ARGV[5])
local function delay(excess) return math.min(base * 2 ^ math.min(excess - 1, 30), maxd) end
local failures = tonumber(redis.call('HGET', KEYS[1], 'f') or '0')
local locked = tonumber(redis.call('HGET', KEYS[1], 'l') or '0')
local last = tonumber(redis.call('HGET', KEYS[1], 't') or '0')
if failures > 0 and now - last > forget and now >= locked then
  redis.call('DEL', KEYS[1])
  failures = 0
  locked = 0
end
local op = ARGV[1]
if op == 'begin' then
  local pending = tonumber(redis.call('GET', KEYS[2]) or '0')
  local wait = math.max(0, locked - now)
  local excess = failures + pending - free
  if pending > 0 and excess > 0 then wait = math.max(wait, delay(excess)) end
  if wait > 0 then return math.ceil(wait) end
  redis.call('INCR', KEYS[2])
  redis.call('PEXPIRE', KEYS[2], 300000)
  return 0
elseif op == 'end' then
  if redis.call('DECR', KEYS[2]) <= 0 then redis.call('DEL', KEYS[2]) end
  return 0
elseif op == 'fail' then
  failures = failures + 1
  if failures - free > 0 then locked = now + delay(failures - free) end
  redis.call('HSET', KEYS[1], 'f', failures, 'l', locked, 't', now)
  redis.call('PEXPIRE', KEYS[1], math.floor(math.max(forget, locked - now)) + 1000)
  return 0
end
redis.call('DEL', KEYS[1])
return 0
`;

export interface RedisCommands {
  sendCommand(args: string[]): Promise<unknown>;
}

export class RedisThrottle implements Throttle {
  constructor(
    private readonly redis: RedisCommands,
    private readonly name: string,
    private readonly options: ThrottleOptions,
  ) {}

  async tryBegin(key: string): Promise<number> {
    return Number(await this.run('begin', key));
  }

  async end(key: string): Promise<void> {
    await this.run('end', key);
  }

  async recordFailure(key: string): Promise<void> {
    await this.run('fail', key);
  }

  async reset(key: string): Promise<void> {
    await this.run('reset', key);
  }

  private run(op: string, key: string): Promise<unknown> {
    const id = createHash('sha256').update(key, 'utf8').digest('base64url');
    const base = `nembrel:throttle:${this.name}:${id}`;
    const { freeFailures, baseDelayMs, maxDelayMs, forgetAfterMs } = this.options;
    return this.redis.sendCommand([
      'EVAL',
      SCRIPT,
      '2',
      base,
      `${base}:pending`,
      op,
      String(freeFailures),
      String(baseDelayMs),
      String(maxDelayMs),
      String(forgetAfterMs),
    ]);
  }
}
