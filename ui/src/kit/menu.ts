/** One action of a KitMenu. */
export interface KitMenuItem {
  label: string
  danger?: boolean
  run: () => void
}
