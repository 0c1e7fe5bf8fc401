import { createHash } from 'node:crypto';
import type { RedisCommands } from './redis-throttle';

// The (user name, address) pairs that signed in with the right password lately. The
// per-account slow-down skips them: whoever guesses an account's password from elsewhere
// slows every new address down, never the owner at an address they already used.
export interface KnownSignIns {
  has(key: string): Promise<boolean>;
  add(key: string): Promise<void>;
}

export const KNOWN_FOR_MS = 30 * 24 * 60 * 60 * 1000;

// In this process: the least recently added pairs are dropped beyond `maxEntries`, which only
// makes their owners count like newcomers again.
export class MemoryKnownSignIns implements KnownSignIns {
  private readonly until = new Map<string, number>();

  constructor(
    private readonly clock: () => number = Date.now,
    private readonly maxEntries = 100_000,
  ) {}

  async has(key: string): Promise<boolean> {
    return (this.until.get(key) ?? 0) > this.clock();
  }

  async add(key: string): Promise<void> {
    this.until.delete(key);
    this.until.set(key, this.clock() + KNOWN_FOR_MS);
    while (this.until.size > this.maxEntries) this.until.delete(this.until.keys().next().value as string);
  }
}

// Shared by the nodes of a cluster; keys hold a hash of the pair, never the name itself.
export class RedisKnownSignIns implements KnownSignIns {
  constructor(private readonly redis: RedisCommands) {}

  async has(key: string): Promise<boolean> {
    return Number(await this.redis.sendCommand(['EXISTS', this.key(key)])) === 1;
  }

  async add(key: string): Promise<void> {
    await this.redis.sendCommand(['SET', this.key(key), '1', 'PX', String(KNOWN_FOR_MS)]);
  }

  private key(key: string): string {
    return `nembrel:known-sign-in:${createHash('sha256').update(key, 'utf8').digest('base64url')}`;
  }
}
