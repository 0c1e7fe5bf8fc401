// Loads the source editor's chunk once and gives the same module to every caller. A failed load
// (a chunk missing from the assets) is not kept, so the next opening tries again.
type EditorModule = typeof import('./codeEditor')

let loading: Promise<EditorModule> | null = null

export const CodeEditorLoader = {
  load(): Promise<EditorModule> {
    loading ??= import('./codeEditor').catch((failure: unknown) => {
      loading = null
      throw failure
    })
    return loading
  },
}
