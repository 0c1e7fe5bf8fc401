// The real collaboration server bundle, started directly (not through the wizard) for tests that
// need a server to sign in to, stop and start again on the same folder and port.
import { mkdtempSync } from 'node:fs'
import { createServer } from 'node:net'
import path from 'node:path'
import { serverEntry, startGroup, stopGroup, waitForLine, type Profile } from './nembrel'

export function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = createServer()
    server.once('error', reject)
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address() as { port: number }
      server.close(() => resolve(port))
    })
  })
}

export interface CollaborationServer {
  port: number
  dataDir: string
  stop(): Promise<void>
}

/**
 * Starts the server in the profile's environment (so the profile's clean-up ends it whatever
 * happens), on a free port and a new data folder unless given; resolves once it listens.
 */
export async function startCollaborationServer(
  profile: Profile,
  at: { port?: number; dataDir?: string } = {},
): Promise<CollaborationServer> {
  const port = at.port ?? (await freePort())
  const dataDir = at.dataDir ?? mkdtempSync(path.join(profile.root, 'server-'))
  const child = startGroup(['node', serverEntry], {
    ...profile.env,
    NEMBREL_PORT: String(port),
    NEMBREL_DATA_DIR: dataDir,
    NEMBREL_LOG_LEVEL: 'info',
  })
  await waitForLine(child, /collaboration server ready/)
  return {
    port,
    dataDir,
    stop: async () => {
      await stopGroup(child)
    },
  }
}
