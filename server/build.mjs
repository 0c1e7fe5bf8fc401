// Bundles the server into one file, dist-server/index.js at the repository root (or the
// folder given as the first argument). better-sqlite3 is a native module and cannot be
// bundled: the bundle loads it from this folder's node_modules, found relative to the
// bundle's own location, so `node dist-server/index.js` works from any working directory.
import { build } from 'esbuild';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const serverDir = path.dirname(fileURLToPath(import.meta.url));
const outfile = path.resolve(process.argv[2] ?? path.join(serverDir, '..', 'dist-server', 'index.js'));
const fromBundleToServer = path.relative(path.dirname(outfile), serverDir).split(path.sep).join('/') || '.';

const nativeFromServerFolder = {
  name: 'native-from-server-folder',
  setup(b) {
    b.onResolve({ filter: /^better-sqlite3$/ }, (args) =>
      args.namespace === 'native' ? { path: 'better-sqlite3', external: true } : { path: 'better-sqlite3', namespace: 'native' },
    );
    b.onLoad({ filter: /.*/, namespace: 'native' }, () => ({
      loader: 'js',
      contents: `
        const path = require('node:path');
        const { createRequire } = require('node:module');
        // Prefer the server folder's install; fall back to normal resolution for a bundle
        // deployed with its own node_modules beside it.
        let loaded;
        try {
          loaded = createRequire(path.join(__dirname, ${JSON.stringify(fromBundleToServer)}, 'package.json'))('better-sqlite3');
        } catch (err) {
          if (err && err.code !== 'MODULE_NOT_FOUND') throw err;
          loaded = require('better-sqlite3');
        }
        module.exports = loaded;
      `,
    }));
  },
};

await build({
  entryPoints: [path.join(serverDir, 'src', 'index.ts')],
  outfile,
  bundle: true,
  platform: 'node',
  target: 'node20',
  format: 'cjs',
  sourcemap: true,
  legalComments: 'none',
  logLevel: 'warning',
  // Optional accelerators of the WebSocket library; it works without them.
  external: ['bufferutil', 'utf-8-validate'],
  plugins: [nativeFromServerFolder],
});
