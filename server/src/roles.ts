// The six member roles, in the order the application lists them. Every role may read;
// only "osservatore" may not write; only "responsabile" manages members and roles.
export const ROLES = [
  'responsabile',
  'ricercatore',
  'dottorando',
  'tesista',
  'collaboratore_esterno',
  'osservatore',
] as const;
export type Role = (typeof ROLES)[number];

export const EXPERIMENT_STATUSES = ['pianificato', 'in_corso', 'concluso', 'archiviato'] as const;
export type ExperimentStatus = (typeof EXPERIMENT_STATUSES)[number];

export function canWrite(role: Role | null): boolean {
  return role !== null && role !== 'osservatore';
}

export function canManage(role: Role | null): boolean {
  return role === 'responsabile';
}
