// Server connections and the records a collaboration server shares. Remote rows are the
// server's own JSON, so only the fields the views read are named.
import type { Id, Timestamp } from '../shell/types'

export interface Connection {
  id: Id
  name: string
  url: string
  username: string
}

export interface LoginInput {
  name: string
  url: string
  username: string
  password: string
}

export interface RegisterInput extends LoginInput {
  displayName?: string
}

export interface RemoteResearchLine {
  id: Id
  name: string
  [key: string]: unknown
}

export interface RemoteProject {
  id: Id
  name: string
  description?: string | null
  research_line_id?: Id | null
  [key: string]: unknown
}

export interface RemoteExperiment {
  id: Id
  title: string
  hypothesis: string | null
  status: string
  planned_date: string | null
  [key: string]: unknown
}

export interface RemoteNote {
  body: string
  updated_at: Timestamp
  [key: string]: unknown
}

export interface RemoteMember {
  id: Id
  username: string
  display_name: string | null
  role: string
  [key: string]: unknown
}

export interface MigrationResult {
  remoteProjectId: string
  experimentCount: number
  noteCount: number
  note: string
}

export interface RemoteCreateResearchLineInput {
  connectionId: Id
  name: string
  description?: string
}

export interface RemoteResearchLineInput {
  connectionId: Id
  researchLineId: Id
}

export interface RemoteAddResearchLineMemberInput {
  connectionId: Id
  researchLineId: Id
  username: string
  password?: string
  displayName?: string
  role: string
}

export interface RemoteCreateProjectInput {
  connectionId: Id
  name: string
  description?: string
  researchLineId?: Id
}

export interface RemoteProjectInput {
  connectionId: Id
  projectId: Id
}

export interface RemoteCreateExperimentInput {
  connectionId: Id
  projectId: Id
  title: string
  hypothesis?: string
}

export interface RemoteUpdateExperimentInput {
  connectionId: Id
  id: Id
  title: string
  hypothesis?: string
  status: string
  plannedDate?: string
}

export interface RemoteNotesInput {
  connectionId: Id
  experimentId: Id
}

export interface RemoteCreateNoteInput {
  connectionId: Id
  experimentId: Id
  body: string
}

export interface RemoteAddMemberInput {
  connectionId: Id
  projectId: Id
  username: string
  password?: string
  displayName?: string
  role: string
}

export interface RemoteUpdateMemberRoleInput {
  connectionId: Id
  projectId: Id
  userId: Id
  role: string
}

export interface SubscribeInput {
  connectionId: Id
  projectId: Id
}

export interface UploadProjectInput {
  connectionId: Id
  projectId: Id
  /** The server's research line the copy goes into; none leaves it outside every line. */
  researchLineId?: Id
}

/** The "remote-event" payload: something changed in a shared project that is open here. */
export interface RemoteEvent {
  connectionId: Id
  projectId: Id
  event: string
  payload: unknown
}
