import { defineConfig } from 'vitest/config';

// The suites start real servers and hash real passwords; running the files one after the
// other keeps the load low on a shared machine and keeps port and timing behaviour predictable.
export default defineConfig({
  test: {
    include: ['test/**/*.test.ts'],
    globalSetup: ['test/global-setup.ts'],
    pool: 'forks',
    fileParallelism: false,
    testTimeout: 20000,
    hookTimeout: 20000,
  },
});
