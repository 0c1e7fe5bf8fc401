import type { TestProject } from 'vitest/node';
import { startPostgres } from './services';

declare module 'vitest' {
  export interface ProvidedContext {
    postgresUrl: string | null;
  }
}

// NEMBREL_TEST_DATABASE=postgres runs the whole suite against a throw-away PostgreSQL
// cluster; without it the servers use SQLite, as they do by default.
export default async function setup(project: TestProject) {
  if (process.env.NEMBREL_TEST_DATABASE !== 'postgres') {
    project.provide('postgresUrl', null);
    return;
  }
  const postgres = await startPostgres();
  project.provide('postgresUrl', postgres.url);
  return () => postgres.stop();
}
