// Serialised answers of the lists every client reloads after a live event. When a note is
// added to a project that 200 people have open, each of them fetches the experiment and note
// lists at once; the first fetch builds the JSON text and the others get the same text.
//
// Correctness rests on one fact: this process is the only writer of the database, and every
// write of a listed table goes through the store, which invalidates the key in the same
// synchronous step as the write. Bounded in count and in size, since one note may hold a
// million characters: the least recently used lists are dropped first. Sizes are counted in
// characters, which V8 keeps in one byte each for text without characters beyond Latin-1.
export class ListCache {
  private readonly entries = new Map<string, string>();
  private size = 0;

  constructor(
    private readonly maxEntries = 2000,
    private readonly maxSize = 64 * 1024 * 1024,
  ) {}

  get(key: string, build: () => unknown): string {
    const cached = this.entries.get(key);
    if (cached !== undefined) {
      this.entries.delete(key);
      this.entries.set(key, cached);
      return cached;
    }
    const text = JSON.stringify(build());
    // A list larger than the whole budget would only push everything else out.
    if (text.length > this.maxSize) return text;
    this.entries.set(key, text);
    this.size += text.length;
    while (this.entries.size > this.maxEntries || this.size > this.maxSize) {
      this.invalidate(this.entries.keys().next().value as string);
    }
    return text;
  }

  invalidate(key: string): void {
    const text = this.entries.get(key);
    if (text === undefined) return;
    this.entries.delete(key);
    this.size -= text.length;
  }
}
