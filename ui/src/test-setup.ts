import { beforeEach, vi } from 'vitest'

// Failures go to the developer console by design; keep test output readable.
beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
