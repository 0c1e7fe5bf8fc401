import type { Page } from './paging';

// Serialised answers of the lists every client reloads after a live event. When a note is
// added to a project that 200 people have open, each of them fetches the experiment and note
// lists at once; the first fetch builds the JSON text and the others get the same text.
//
// Correctness rests on one fact: this process is the only writer of the database, and every
// write of a listed table goes through the store, which invalidates the key in the same
// synchronous step as the write. Bounded in count and in size, since one note may hold a
// hundred thousand characters: the least recently used lists are dropped first. Sizes are counted in
// characters, which V8 keeps in one byte each for text without characters beyond Latin-1.
export class ListCache {
  private readonly entries = new Map<string, Page>();
  private size = 0;

  constructor(
    private readonly maxEntries = 2000,
    private readonly maxSize = 64 * 1024 * 1024,
  ) {}

  get(key: string, build: () => Page): Page {
    const cached = this.entries.get(key);
    if (cached !== undefined) {
      this.entries.delete(key);
      this.entries.set(key, cached);
      return cached;
    }
    const page = build();
    const { text } = page;
    // A list larger than the whole budget would only push everything else out.
    if (text.length > this.maxSize) return page;
    this.entries.set(key, page);
    this.size += text.length;
    while (this.entries.size > this.maxEntries || this.size > this.maxSize) {
      this.invalidate(this.entries.keys().next().value as string);
    }
    return page;
  }

  invalidate(key: string): void {
    const page = this.entries.get(key);
    if (page === undefined) return;
    this.entries.delete(key);
    this.size -= page.text.length;
  }
}
