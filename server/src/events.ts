import type { Experiment, Note, Project } from './store';

// What the HTTP routes announce after a change has been stored. The socket module delivers
// these to the clients that joined the project's room; tests and the benchmark can observe
// them through the same interface.
export interface WorkspaceEvents {
  projectCreated(project: Project): void;
  experimentCreated(experiment: Experiment): void;
  experimentUpdated(experiment: Experiment): void;
  noteCreated(note: Note): void;
}
