// The page's persistent key-value storage. Some web views refuse it (a data store that is not
// set up, a privacy mode); the interface then keeps its two settings for the session only
// rather than failing to start.

export function memoryStorage(initial: Record<string, string> = {}): Storage {
  const data = new Map(Object.entries(initial))
  return {
    get length() {
      return data.size
    },
    clear: () => data.clear(),
    getItem: (key) => data.get(key) ?? null,
    key: (index) => [...data.keys()][index] ?? null,
    removeItem: (key) => void data.delete(key),
    setItem: (key, value) => void data.set(key, String(value)),
  }
}

let fallback: Storage | null = null

export function pageStorage(): Storage {
  try {
    const storage = window.localStorage
    storage.getItem('nembrel-theme')
    return storage
  } catch (error) {
    console.error('nembrel: page storage unavailable, settings last for this session only', error)
    fallback ??= memoryStorage()
    return fallback
  }
}
