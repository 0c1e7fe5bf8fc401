// The script workbench: interpreters, the chosen folder, runs and their status event.
import type { Id, Timestamp } from '../shell/types'

export interface InterpreterInfo {
  name: string
  path: string
}

export interface TreeNode {
  name: string
  path: string
  isDirectory: boolean
  children?: TreeNode[]
}

export interface PickedFolder {
  path: string
  tree: TreeNode[]
}

export type RunStatus = 'in_corso' | 'completato' | 'errore'

export interface ScriptRun {
  id: Id
  experiment_id: Id | null
  file_path: string
  interpreter: string
  log_path: string
  status: RunStatus
  started_at: Timestamp
  finished_at: Timestamp | null
}

export interface RunStarted {
  runId: Id
  logPath: string
}

export interface RunInput {
  filePath: string
  interpreterPath: string
  experimentId?: Id | null
}

export interface WriteFileInput {
  filePath: string
  content: string
}

export interface RunStatusEvent {
  runId: Id
  status: RunStatus
}

/** "code:run-output": text a running script printed since the last such event. */
export interface RunOutputEvent {
  runId: Id
  text: string
}
