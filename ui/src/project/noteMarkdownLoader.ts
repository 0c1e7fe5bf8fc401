// The Markdown renderer is loaded on the first note shown, not with the project view; until it
// arrives a note is shown as its plain text.
import { shallowRef } from 'vue'

type Render = (body: string) => string

const render = shallowRef<Render | null>(null)
let loading: Promise<void> | null = null

export function useNoteMarkdown() {
  loading ??= import('./noteMarkdown').then(
    (module) => {
      render.value = module.renderNote
    },
    () => {
      // Plain text stays; a later note tries again.
      loading = null
    },
  )
  return render
}
