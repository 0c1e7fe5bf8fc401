// A display name as people type it: surrounding blanks removed, an empty one stored as none.
export function cleanDisplayName(value: string | null | undefined): string | null {
  const trimmed = value?.trim();
  return trimmed ? trimmed : null;
}
