// Starting a collaboration server on this computer.

export interface StartInput {
  dataDir: string
  port: number
}

export interface ServerCredentials {
  username: string
  password: string
  [key: string]: unknown
}

export interface ServerStartResult {
  port: number
  dataDir: string
  credentials: ServerCredentials | null
}
