import type { ExperimentStatus, Role } from '../roles';

// The shapes the API returns. Keys are snake case, as the desktop application reads them,
// and every object of a kind has the same keys whether it comes from a list, a create, an
// update or a live event.
export interface User {
  id: string;
  username: string;
  display_name: string | null;
  is_admin: boolean;
}

export interface ResearchLine {
  id: string;
  name: string;
  description: string | null;
  created_at: string;
  updated_at: string;
}

export interface Project {
  id: string;
  research_line_id: string | null;
  name: string;
  description: string | null;
  created_at: string;
  updated_at: string;
}

export interface Experiment {
  id: string;
  project_id: string;
  title: string;
  hypothesis: string | null;
  status: ExperimentStatus;
  planned_date: string | null;
  created_at: string;
  updated_at: string;
}

export interface Note {
  id: string;
  experiment_id: string;
  project_id: string;
  body: string;
  author_id: string | null;
  author_username: string | null;
  author_display_name: string | null;
  created_at: string;
  updated_at: string;
}

export interface Member {
  id: string;
  username: string;
  display_name: string | null;
  role: Role;
}

export interface ProjectMember extends Member {
  // True when the user reaches the project only through its research line; setting their
  // role on the project gives them a role of their own there.
  inherited: boolean;
}

export interface Activity {
  id: string;
  project_id: string;
  kind: ActivityKind;
  summary: string;
  target_id: string | null;
  actor_id: string | null;
  actor_username: string | null;
  actor_display_name: string | null;
  created_at: string;
}

export type ActivityKind =
  | 'project.created'
  | 'experiment.created'
  | 'experiment.updated'
  | 'note.created'
  | 'member.added'
  | 'member.role_changed'
  | 'member.removed';
