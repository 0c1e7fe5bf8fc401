// The one way the interface waits: notices that go by themselves, deletions that wait for
// "Annulla", a search typed ahead. Code that waits takes a Clock, so a test steps the time
// itself instead of sleeping.

export interface Clock {
  schedule(run: () => void, ms: number): unknown
  cancel(handle: unknown): void
}

export const realClock: Clock = {
  schedule: (run, ms) => setTimeout(run, ms),
  cancel: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
}
