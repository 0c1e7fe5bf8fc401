import { backupDatabase, resetPassword } from './admin-commands';
import { checkSetup } from './check';
import { readConfig, type Config } from './config';
import { CREDENTIALS_FILE } from './credentials';
import { startServer } from './server';

// Entry point, configured through the environment (the settings HELP lists):
//
//   node dist-server/index.js --help                    list the settings
//   node dist-server/index.js                           serve
//   node dist-server/index.js backup FILE               copy the database while serving
//   node dist-server/index.js reset-password USERNAME   new password read from standard input
//   node dist-server/index.js --check                   check settings, database and Redis
const USAGE = 'usage: index.js [--help | --check | backup FILE | reset-password USERNAME]';

const HELP = `${USAGE}

Settings (environment variables; server/README.md tells more):
  NEMBREL_PORT                           HTTP and Socket.IO port (8420; 0: any free port)
  NEMBREL_HOST                           bind address (127.0.0.1)
  NEMBREL_DATA_DIR                       data folder (./nembrel-server-data)
  NEMBREL_REGISTRATION                   open | closed (open)
  NEMBREL_TOKEN_IDLE_DAYS                a token unused this long stops working (180; 0: never)
  NEMBREL_TRUST_PROXY                    reverse proxies whose X-Forwarded-For is read, as
                                         addresses or ranges: 127.0.0.1,10.0.0.0/8 (none)
  NEMBREL_LOG_LEVEL                      fatal | error | warn | info | debug | trace | silent (info)
  NEMBREL_DATABASE_URL                   postgres://... instead of the SQLite file (unset)
  NEMBREL_DATABASE_POOL_SIZE             PostgreSQL connections per node (10)
  NEMBREL_DATABASE_STATEMENT_TIMEOUT_MS  PostgreSQL statement time limit (15000)
  NEMBREL_REDIS_URL                      redis://... to run several nodes as one server (unset)
`;

async function serve(config: Config): Promise<void> {
  const server = await startServer(config, {
    logger: {
      level: config.logLevel,
      // Tokens and passwords never reach the log, whatever a later change logs.
      redact: ['req.headers.authorization', 'password', '*.password', 'token', '*.token'],
    },
  });
  const log = server.app.log;
  // Where the data lives, never the URLs themselves: they may carry passwords.
  log.info(
    {
      dataDir: config.dataDir,
      url: server.url,
      database: config.databaseUrl === null ? 'sqlite' : 'postgres',
      cluster: config.redisUrl !== null,
    },
    'nembrel collaboration server ready',
  );
  if (server.createdAdministrator) {
    log.info(`administrator account created; credentials written to ${CREDENTIALS_FILE} in the data folder`);
  }

  let stopping = false;
  const stop = (signal: string) => {
    if (stopping) return;
    stopping = true;
    log.info({ signal }, 'shutting down');
    // Requests under way get their answers; one that hangs must not keep the node up for ever.
    setTimeout(() => {
      log.error('shutdown took too long; exiting');
      process.exit(1);
    }, 20_000).unref();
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

async function readStdin(): Promise<string> {
  const chunks: Buffer[] = [];
  for await (const chunk of process.stdin) chunks.push(chunk as Buffer);
  return Buffer.concat(chunks).toString('utf8').replace(/\r?\n$/, '');
}

async function main(args: string[]): Promise<void> {
  // The database holds password and token hashes: whatever folder the launcher made, the
  // files this process creates are readable by their owner only.
  process.umask(0o077);
  const [command, operand, ...rest] = args;
  if ((command === '--help' || command === '-h') && operand === undefined) {
    process.stdout.write(HELP);
    return;
  }
  const config = readConfig();
  if (command === undefined) return serve(config);
  if (command === '--check' && operand === undefined) {
    const { ok, lines } = await checkSetup(config);
    process.stdout.write(lines.map((line) => `${line}\n`).join(''));
    process.exitCode = ok ? 0 : 1;
    return;
  }
  if (operand === undefined || rest.length > 0) throw new Error(USAGE);
  if (command === 'backup') {
    process.stdout.write(`database copied to ${await backupDatabase(config, operand)}\n`);
  } else if (command === 'reset-password') {
    await resetPassword(config, operand, await readStdin());
    process.stdout.write(`password of ${operand} changed; their devices must sign in again\n`);
  } else {
    throw new Error(USAGE);
  }
}

const args = process.argv.slice(2);
main(args).catch((err: unknown) => {
  const text = err instanceof Error ? err.message : String(err);
  process.stderr.write(`nembrel server${args.length ? '' : ' failed to start'}: ${text}\n`);
  process.exit(1);
});
