import { readConfig } from './config';
import { CREDENTIALS_FILE } from './credentials';
import { startServer } from './server';

// Entry point: `node dist-server/index.js`, configured through the environment
// (NEMBREL_PORT, NEMBREL_HOST, NEMBREL_DATA_DIR, NEMBREL_REGISTRATION, NEMBREL_LOG_LEVEL,
// NEMBREL_TRUST_PROXY).
async function main(): Promise<void> {
  // The database holds password and token hashes: whatever folder the launcher made, the
  // files this process creates are readable by their owner only.
  process.umask(0o077);
  const config = readConfig();
  const server = await startServer(config, {
    logger: {
      level: config.logLevel,
      // Tokens and passwords never reach the log, whatever a later change logs.
      redact: ['req.headers.authorization', 'password', '*.password', 'token', '*.token'],
    },
  });
  const log = server.app.log;
  log.info({ dataDir: config.dataDir, url: server.url }, 'nembrel collaboration server ready');
  if (server.createdAdministrator) {
    log.info(`administrator account created; credentials written to ${CREDENTIALS_FILE} in the data folder`);
  }

  let stopping = false;
  const stop = (signal: string) => {
    if (stopping) return;
    stopping = true;
    log.info({ signal }, 'shutting down');
    server.close().then(
      () => process.exit(0),
      (err) => {
        log.error({ err }, 'shutdown failed');
        process.exit(1);
      },
    );
  };
  process.on('SIGINT', () => stop('SIGINT'));
  process.on('SIGTERM', () => stop('SIGTERM'));
}

main().catch((err: unknown) => {
  const text = err instanceof Error ? err.message : String(err);
  process.stderr.write(`nembrel server failed to start: ${text}\n`);
  process.exit(1);
});
