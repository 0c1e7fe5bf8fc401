// The state and actions of one workbench (CodeRunner), apart from its template. It takes the
// bridge's code-runner methods, the editor (once loaded), the question asked before unsaved
// changes are left and the failure reporter as arguments, so it runs the same in tests.
import { computed, ref, shallowRef } from 'vue'
import type { Bridge } from '../shell/bridge'
import { attempt, logFailure, type ReportFailure } from '../shell/failures'
import { sharedSetting, shareSetting } from '../shell/sharedSettings'
import type { CodeEditor } from './codeEditor'
import {
  appendLive,
  fileNameOf,
  IDLE,
  isRunning,
  languageForFile,
  mayLeave,
  nextRunPhase,
  stoppableRun,
  type EditorLanguage,
  type LeaveChoice,
  type RunPhase,
  type RunPhaseEvent,
} from './codeRunnerLogic'
import type { InterpreterInfo, ScriptRun, TreeNode } from './types'

export type CodeRunnerApi = Bridge['codeRunner']

/** The folder the workbench showed last, per experiment. */
export interface FolderMemory {
  get(experimentId: string): string | null
  set(experimentId: string, folder: string): void
}

const folderKey = (experimentId: string) => `nembrel-script-folder:${experimentId}`

/** Kept with the shared settings, so the window and browser mode reopen the same folder. */
export const sharedFolderMemory: FolderMemory = {
  get: (experimentId) => sharedSetting(folderKey(experimentId)),
  set: (experimentId, folder) => shareSetting(folderKey(experimentId), folder),
}

export interface SessionDeps {
  api: CodeRunnerApi
  experimentId: string
  /** Asks "Salvare le modifiche a {name}?"; resolves with the user's answer. */
  ask: (fileName: string) => Promise<LeaveChoice>
  report: ReportFailure
  folders?: FolderMemory
}

export function createCodeRunnerSession({
  api,
  experimentId,
  ask,
  report,
  folders = sharedFolderMemory,
}: SessionDeps) {
  const tree = ref<TreeNode[]>([])
  const expanded = ref<Set<string>>(new Set())
  const currentFile = ref('')
  const interpreters = ref<InterpreterInfo[]>([])
  const selectedInterpreter = ref('')
  const phase = ref<RunPhase>(IDLE)
  const runs = ref<ScriptRun[]>([])
  const logContent = ref('')
  const viewingLog = ref<string | null>(null)
  const dirty = ref(false)
  const language = ref<EditorLanguage>('plain')
  /** Live text of the runs seen running while the view exists, by run id. */
  const live = ref<Record<string, string>>({})
  const editor = shallowRef<CodeEditor | null>(null)
  const stops: (() => void)[] = []

  const running = computed(() => isRunning(phase.value))
  const stoppable = computed(() => stoppableRun(phase.value, runs.value))
  const currentName = computed(() => (currentFile.value ? fileNameOf(currentFile.value) : ''))
  const viewedRun = computed(() => runs.value.find((r) => r.id === viewingLog.value) ?? null)
  /** The log panel's text: the log as read, and what arrived since while the run goes on. */
  const shownLog = computed(() => {
    const id = viewingLog.value
    if (!id || viewedRun.value?.status !== 'in_corso') return logContent.value
    return logContent.value + (live.value[id] ?? '')
  })

  function step(event: RunPhaseEvent) {
    phase.value = nextRunPhase(phase.value, event)
  }

  async function refreshRuns(): Promise<void> {
    const listed = await attempt('code_list_runs', () => api.listRuns(experimentId), report, {
      retry: () => void refreshRuns(),
    })
    if (listed.status === 'loaded') runs.value = listed.value
  }

  async function showLog(run: ScriptRun) {
    viewingLog.value = run.id
    const read = await attempt('code_read_log', () => api.readLog(run.log_path), report, {
      retry: () => void showLog(run),
    })
    if (read.status === 'loaded' && viewingLog.value === run.id) logContent.value = read.value
  }

  /** The experiment's last folder, listed again; a folder gone since is forgotten quietly. */
  async function reopenFolder() {
    const folder = folders.get(experimentId)
    if (!folder) return
    try {
      const listed = await api.openFolder(folder)
      if (listed && tree.value.length === 0) tree.value = listed.tree
    } catch (failure) {
      logFailure('code_open_folder', failure)
    }
  }

  /** After the editor exists: the last folder, interpreters, runs, and the two events. */
  async function start() {
    void reopenFolder()
    stops.push(
      api.onRunStatus((event) => {
        step({ type: 'status', runId: event.runId, status: event.status })
        if (event.status === 'in_corso') return
        void refreshRuns().then(() => {
          // The run whose log is open has ended: show its whole log with the outcome.
          const run = runs.value.find((r) => r.id === event.runId)
          if (run && viewingLog.value === run.id) void showLog(run)
        })
      }),
      api.onRunOutput((event) => {
        live.value = { ...live.value, [event.runId]: appendLive(live.value[event.runId] ?? '', event.text) }
      }),
    )
    const detected = await attempt('code_detect_interpreters', api.detectInterpreters, report)
    if (detected.status === 'loaded') {
      interpreters.value = detected.value
      selectedInterpreter.value = detected.value[0]?.path ?? ''
    }
    await refreshRuns()
  }

  function stop() {
    for (const s of stops.splice(0)) s()
    editor.value?.dispose()
    editor.value = null
  }

  async function openFolder() {
    try {
      const picked = await api.pickFolder()
      if (picked) {
        tree.value = picked.tree
        expanded.value = new Set()
        folders.set(experimentId, picked.path)
      }
    } catch (failure) {
      report('code_pick_folder', failure)
    }
  }

  function toggleFolder(node: TreeNode) {
    const next = new Set(expanded.value)
    if (next.has(node.path)) next.delete(node.path)
    else next.add(node.path)
    expanded.value = next
  }

  async function save(): Promise<boolean> {
    if (!currentFile.value || !editor.value) return false
    try {
      await api.writeFile({ filePath: currentFile.value, content: editor.value.getText() })
      dirty.value = false
      return true
    } catch (failure) {
      report('code_write_file', failure)
      return false
    }
  }

  /** Whether the current file may be left (asks when it has unsaved changes). */
  function mayLeaveFile(): Promise<boolean> {
    return mayLeave(dirty.value, () => ask(currentName.value), save)
  }

  async function openFile(node: TreeNode) {
    if (node.path === currentFile.value || !(await mayLeaveFile())) return
    try {
      const text = await api.readFile(node.path)
      currentFile.value = node.path
      language.value = languageForFile(node.name)
      editor.value?.setDocument(text, language.value)
      dirty.value = false
    } catch (failure) {
      report('code_read_file', failure)
    }
  }

  async function run() {
    if (!currentFile.value || !selectedInterpreter.value || running.value) return
    if (!(await save())) return
    step({ type: 'start' })
    try {
      const started = await api.run({
        filePath: currentFile.value,
        interpreterPath: selectedInterpreter.value,
        experimentId,
      })
      step({ type: 'started', runId: started.runId })
      await refreshRuns()
      const row = runs.value.find((r) => r.id === started.runId)
      if (row) void showLog(row)
    } catch (failure) {
      step({ type: 'failed', message: String(failure) })
      report('code_run', failure)
      await refreshRuns()
    }
  }

  async function stopRun() {
    const id = stoppable.value
    if (!id) return
    try {
      await api.stopRun(id)
    } catch (failure) {
      // The run ended on its own meanwhile: its status event says so.
      logFailure('code_stop_run', failure)
    }
  }

  function closeLog() {
    viewingLog.value = null
  }

  return {
    tree,
    expanded,
    currentFile,
    currentName,
    interpreters,
    selectedInterpreter,
    phase,
    running,
    stoppable,
    runs,
    logContent,
    shownLog,
    viewingLog,
    viewedRun,
    dirty,
    language,
    editor,
    start,
    stop,
    openFolder,
    toggleFolder,
    openFile,
    save,
    run,
    stopRun,
    showLog,
    closeLog,
    mayLeaveFile,
  }
}

export type CodeRunnerSession = ReturnType<typeof createCodeRunnerSession>
