// The source editor (CodeMirror 6). This module and everything it imports form a chunk of their
// own, loaded by CodeEditorLoader the first time the workbench opens: none of it is part of the
// first view.
import { defaultKeymap, history, historyKeymap, indentWithTab } from '@codemirror/commands'
import {
  bracketMatching,
  defaultHighlightStyle,
  indentOnInput,
  StreamLanguage,
  syntaxHighlighting,
} from '@codemirror/language'
import { r } from '@codemirror/legacy-modes/mode/r'
import { shell } from '@codemirror/legacy-modes/mode/shell'
import { python } from '@codemirror/lang-python'
import { highlightSelectionMatches, searchKeymap } from '@codemirror/search'
import { EditorState, Prec, type Extension } from '@codemirror/state'
import { oneDark } from '@codemirror/theme-one-dark'
import {
  drawSelection,
  EditorView,
  highlightActiveLine,
  highlightActiveLineGutter,
  keymap,
  lineNumbers,
} from '@codemirror/view'
import type { EditorLanguage } from './codeRunnerLogic'

export interface CodeEditorOptions {
  text: string
  language: EditorLanguage
  /** Every change of the text made by the user. */
  onChange: () => void
  onSave: () => void
  onRun: () => void
}

export interface CodeEditor {
  /** A new document: the text in the language, with a fresh undo history. */
  setDocument(text: string, language: EditorLanguage): void
  getText(): string
  /** The language the current document is highlighted as. */
  language(): EditorLanguage
  focus(): void
  dispose(): void
}

function languageSupport(language: EditorLanguage): Extension {
  switch (language) {
    case 'python':
      return python()
    case 'r':
      return StreamLanguage.define(r)
    case 'shell':
      return StreamLanguage.define(shell)
    case 'plain':
      return []
  }
}

const look = EditorView.theme({
  '&': { height: '100%', fontSize: '13px' },
  '.cm-scroller': { fontFamily: 'var(--font-mono)', lineHeight: '1.55' },
  '.cm-content': { padding: '10px 0' },
})

export function createEditor(parent: HTMLElement, options: CodeEditorOptions): CodeEditor {
  let current = options.language
  // Ctrl/Cmd+S saves and Ctrl/Cmd+Enter runs, ahead of the editor's own bindings.
  const shortcuts = Prec.highest(
    keymap.of([
      { key: 'Mod-s', run: () => (options.onSave(), true), preventDefault: true },
      { key: 'Mod-Enter', run: () => (options.onRun(), true), preventDefault: true },
    ]),
  )
  const extensions = (language: EditorLanguage): Extension[] => [
    shortcuts,
    lineNumbers(),
    highlightActiveLineGutter(),
    history(),
    drawSelection(),
    indentOnInput(),
    bracketMatching(),
    highlightActiveLine(),
    highlightSelectionMatches(),
    syntaxHighlighting(defaultHighlightStyle, { fallback: true }),
    keymap.of([...defaultKeymap, ...historyKeymap, ...searchKeymap, indentWithTab]),
    oneDark,
    look,
    languageSupport(language),
    EditorView.updateListener.of((update) => {
      if (update.docChanged) options.onChange()
    }),
  ]
  const makeState = (text: string, language: EditorLanguage) =>
    EditorState.create({ doc: text, extensions: extensions(language) })

  // The view sizes itself to its element, so it follows every change of the element's size.
  const view = new EditorView({ state: makeState(options.text, current), parent })
  return {
    setDocument(text, language) {
      current = language
      view.setState(makeState(text, language))
    },
    getText: () => view.state.doc.toString(),
    language: () => current,
    focus: () => view.focus(),
    dispose: () => view.destroy(),
  }
}
