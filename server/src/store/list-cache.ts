// Serialised answers of the lists every client reloads after a live event. When a note is
// added to a project that 200 people have open, each of them fetches the experiment and note
// lists at once; the first fetch builds the JSON text and the others get the same text.
//
// Correctness rests on one fact: this process is the only writer of the database, and every
// write of a listed table goes through the store, which invalidates the key in the same
// synchronous step as the write. Bounded: the least recently used lists are dropped first.
export class ListCache {
  private readonly entries = new Map<string, string>();

  constructor(private readonly maxEntries = 2000) {}

  get(key: string, build: () => unknown): string {
    const cached = this.entries.get(key);
    if (cached !== undefined) {
      this.entries.delete(key);
      this.entries.set(key, cached);
      return cached;
    }
    const text = JSON.stringify(build());
    this.entries.set(key, text);
    if (this.entries.size > this.maxEntries) this.entries.delete(this.entries.keys().next().value as string);
    return text;
  }

  invalidate(key: string): void {
    this.entries.delete(key);
  }
}
