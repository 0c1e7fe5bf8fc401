// The signs the interface draws itself. They are inline SVG rather than emoji or symbol
// characters: a machine without a colour emoji font shows such characters as empty boxes, and
// a folder would then look like a file. Each is a set of strokes on a 24-unit grid, drawn in
// the text colour at the text size, so a sign sits in a line of text like the glyph it
// replaces and follows the theme and hover colours of its parent.
export const ICON_PATHS = {
  folder: ['M3 7.5A1.5 1.5 0 0 1 4.5 6H9l2 2h8.5A1.5 1.5 0 0 1 21 9.5v8a1.5 1.5 0 0 1-1.5 1.5h-15A1.5 1.5 0 0 1 3 17.5z'],
  'folder-open': [
    'M3 17.5v-10A1.5 1.5 0 0 1 4.5 6H9l2 2h7.5A1.5 1.5 0 0 1 20 9.5V11',
    'M3 17.5 5.4 12a1.5 1.5 0 0 1 1.4-1h13.2a1 1 0 0 1 .9 1.4l-2.3 5.7a1.5 1.5 0 0 1-1.4.9H4.5A1.5 1.5 0 0 1 3 17.5z',
  ],
  file: ['M6.5 3H14l4.5 4.5v12A1.5 1.5 0 0 1 17 21H6.5A1.5 1.5 0 0 1 5 19.5v-15A1.5 1.5 0 0 1 6.5 3z', 'M14 3v4.5h4.5'],
  'user-plus': [
    'M5.5 8a3.5 3.5 0 1 0 7 0a3.5 3.5 0 1 0-7 0',
    'M3 20a6 6 0 0 1 12 0',
    'M19 8v6',
    'M16 11h6',
  ],
  plus: ['M12 5v14', 'M5 12h14'],
  'chevron-left': ['M15 6l-6 6 6 6'],
  'chevron-right': ['M9 6l6 6-6 6'],
  'chevron-down': ['M6 9l6 6 6-6'],
} as const satisfies Record<string, readonly string[]>

export type IconName = keyof typeof ICON_PATHS

export const ICON_NAMES = Object.keys(ICON_PATHS) as IconName[]
