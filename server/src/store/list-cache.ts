import type { Page } from './paging';

// Serialised answers of the lists every client reloads after a live event. When a note is
// added to a project that 200 people have open, each of them fetches the experiment and note
// lists at once; the first fetch builds the JSON text and the others get the same text, also
// while it is still being read.
//
// Correctness rests on two facts: this process is the only writer of the database (with
// several nodes the cache is off), and every write of a listed table goes through the store,
// which invalidates the key when it writes and again once its transaction has committed. A
// list read while a write was under way is handed to its callers but not kept, since it may
// predate the write. Bounded in count and in size, since one note may hold a hundred thousand
// characters: the least recently used lists are dropped first. Sizes are counted in
// characters, which V8 keeps in one byte each for text without characters beyond Latin-1.
export class ListCache {
  private readonly entries = new Map<string, Page>();
  private readonly reading = new Map<string, Promise<Page>>();
  private size = 0;
  private writes = 0;

  constructor(
    private readonly enabled = true,
    private readonly maxEntries = 2000,
    private readonly maxSize = 64 * 1024 * 1024,
  ) {}

  get(key: string, build: () => Promise<Page>): Promise<Page> {
    if (!this.enabled) return build();
    const cached = this.entries.get(key);
    if (cached !== undefined) {
      this.entries.delete(key);
      this.entries.set(key, cached);
      return Promise.resolve(cached);
    }
    const under = this.reading.get(key);
    if (under) return under;
    const writes = this.writes;
    const reading = build().then(
      (page) => {
        if (this.reading.get(key) === reading) this.reading.delete(key);
        if (this.writes === writes) this.keep(key, page);
        return page;
      },
      (err: unknown) => {
        if (this.reading.get(key) === reading) this.reading.delete(key);
        throw err;
      },
    );
    this.reading.set(key, reading);
    return reading;
  }

  invalidate(key: string): void {
    this.writes += 1;
    this.reading.delete(key);
    this.drop(key);
  }

  private keep(key: string, page: Page): void {
    // A list larger than the whole budget would only push everything else out.
    if (page.text.length > this.maxSize) return;
    this.drop(key);
    this.entries.set(key, page);
    this.size += page.text.length;
    while (this.entries.size > this.maxEntries || this.size > this.maxSize) {
      this.drop(this.entries.keys().next().value as string);
    }
  }

  private drop(key: string): void {
    const page = this.entries.get(key);
    if (page === undefined) return;
    this.entries.delete(key);
    this.size -= page.text.length;
  }
}

// What a store sees of a cache: inside a transaction the keys it invalidates are noted, to be
// invalidated again after the commit.
export interface CacheHandle {
  get(key: string, build: () => Promise<Page>): Promise<Page>;
  invalidate(key: string): void;
}
