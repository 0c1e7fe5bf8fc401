// The ways a command reaches the back end. Both hosts take a call the same way: the argument
// object POSTed as JSON to ./ipc/<command>, answered {ok: true, result} or {ok: false, error}.
// In the desktop window that URL resolves to the window's own nembrel:// scheme, in browser
// mode to the local host process; only events and file dialogs travel differently. A failed
// command rejects with a CommandFailure (the back end's text and kind, never an Error), so views
// can tell a command's failure from one raised inside the interface itself; a call that got no
// reply (host unreachable, connection cut) rejects the same way, as a network failure.
import { replyFailure, transportFailure, type CommandFailure } from './commandFailure'

export type Args = Record<string, unknown>
export type EventHandler = (payload: unknown) => void
export type Unlisten = () => void

export interface Transport {
  /** Short name of the host, exposed as `nembrel.platform`. */
  readonly platform: string
  call(command: string, args: Args): Promise<unknown>
  /**
   * The same call with its argument object already written as JSON (a large table, encoded off
   * the page's thread, travels without the page touching it again). Aborting `signal` stops
   * the transfer; whether the back end already received it is for the caller to settle.
   */
  callWithBody(command: string, body: Blob, signal?: AbortSignal): Promise<unknown>
  /** Resolves once the listener is registered; the returned function removes it. */
  listen(event: string, handler: EventHandler): Promise<Unlisten>
  /** Browser mode only: the host asks the page to draw its file dialogs. */
  readonly hostDialogs?: HostDialogChannel
}

// ---------------------------------------------------------------------------------------------
// Host file dialogs in browser mode. The host cannot open a native dialog for a remote browser,
// so it sends "host:dialog" and waits for the page to answer through these endpoints.

export type HostDialogKind = 'open-folder' | 'open-file' | 'save-file'

export interface HostDialogFilter {
  name: string
  extensions: string[]
}

export interface HostDialogRequest {
  id: string
  kind: HostDialogKind
  title?: string
  filters?: HostDialogFilter[]
  defaultName?: string
  startDir?: string
}

export interface DirEntry {
  name: string
  kind: 'dir' | 'file'
}

export interface DirListing {
  path: string
  parent: string | null
  entries: DirEntry[]
}

export interface HostDialogChannel {
  onRequest(handler: (request: HostDialogRequest) => void): Unlisten
  list(dialogId: string, path: string): Promise<DirListing>
  answer(dialogId: string, path: string | null): Promise<void>
  /** A small image file's bytes, for a thumbnail; served only while the dialog is open. */
  thumbnail?(dialogId: string, path: string): Promise<Blob>
}

// ---------------------------------------------------------------------------------------------

/** Fan-out of named events to local handlers; the transports feed it. */
export class EventHub {
  private readonly handlers = new Map<string, Set<EventHandler>>()

  add(event: string, handler: EventHandler): Unlisten {
    let set = this.handlers.get(event)
    if (!set) {
      set = new Set()
      this.handlers.set(event, set)
    }
    set.add(handler)
    return () => {
      set.delete(handler)
      if (set.size === 0 && this.handlers.get(event) === set) this.handlers.delete(event)
    }
  }

  emit(event: string, payload: unknown): void {
    const set = this.handlers.get(event)
    if (!set) return
    // A handler may stop its own subscription while we iterate: work on a copy.
    for (const handler of [...set]) {
      try {
        handler(payload)
      } catch (error) {
        console.error(`nembrel: handler of "${event}" failed`, error)
      }
    }
  }

  count(event: string): number {
    return this.handlers.get(event)?.size ?? 0
  }
}

// ---------------------------------------------------------------------------------------------
// The one call path of both hosts.

export type FetchLike = (input: string, init?: RequestInit) => Promise<Response>

async function readJson(response: Response): Promise<unknown> {
  const text = await response.text()
  if (!text) return undefined
  try {
    return JSON.parse(text)
  } catch {
    return undefined
  }
}

function postJson(
  doFetch: FetchLike,
  url: string,
  body: unknown,
  headers: Record<string, string> = {},
): Promise<Response> {
  return postText(doFetch, url, JSON.stringify(body), headers)
}

function postText(
  doFetch: FetchLike,
  url: string,
  body: string | Blob | ArrayBuffer,
  headers: Record<string, string>,
  signal?: AbortSignal,
): Promise<Response> {
  return doFetch(url, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', ...headers },
    body,
    credentials: 'same-origin',
    ...(signal ? { signal } : {}),
  })
}

/** A host's refusal: its own {ok: false, error, kind} when it wrote one, else the status. */
async function refusal(response: Response): Promise<CommandFailure> {
  const answer = (await readJson(response).catch(() => undefined)) as
    | { ok?: boolean; error?: unknown; kind?: unknown }
    | undefined
  if (answer && answer.ok === false) return replyFailure(answer.error, answer.kind)
  return transportFailure(null, response.status)
}

/**
 * POSTs the argument object (or its ready JSON text) to ./ipc/<command> and settles with the
 * answer's result or its failure (a CommandFailure). `headers` go with every call (browser
 * mode: the launch token).
 */
export function createIpcCalls(
  doFetch: FetchLike,
  headers: Record<string, string> = {},
  bodyOf: (blob: Blob) => Blob | Promise<ArrayBuffer> = (blob) => blob,
): Pick<Transport, 'call' | 'callWithBody'> {
  async function send(command: string, body: string | Blob | ArrayBuffer, signal?: AbortSignal) {
    let response: Response
    try {
      response = await postText(
        doFetch,
        `./ipc/${encodeURIComponent(command)}`,
        body,
        headers,
        signal,
      )
    } catch (error) {
      throw transportFailure(error)
    }
    let answer: { ok?: boolean; result?: unknown; error?: unknown; kind?: unknown } | undefined
    try {
      answer = (await readJson(response)) as typeof answer
    } catch (error) {
      // The body broke off while it was read.
      throw transportFailure(error)
    }
    if (answer && answer.ok === true) return answer.result ?? null
    if (answer && answer.ok === false) throw replyFailure(answer.error, answer.kind)
    throw transportFailure(null, response.status)
  }
  return {
    call: (command, args) => send(command, JSON.stringify(args)),
    callWithBody: async (command, body, signal) => send(command, await bodyOf(body), signal),
  }
}

function globalFetch(): FetchLike {
  return (input, init) => fetch(input, init)
}

// ---------------------------------------------------------------------------------------------
// WebKit: the page is served by the window's nembrel:// scheme, which also takes the calls.
// Events come through window.__nembrelHost.event, which the host evaluates in the page.

export interface NembrelHostHooks {
  event(name: string, payload: unknown): void
}

export interface WebKitWindow {
  location?: { protocol: string }
  __nembrelHost?: NembrelHostHooks
}

/** True when the page was loaded from the desktop window's own scheme. */
export function hasWebKitHandler(win: WebKitWindow): boolean {
  return win.location?.protocol === 'nembrel:'
}

export interface WebKitTransportOptions {
  fetch?: FetchLike
}

export function createWebKitTransport(
  win: WebKitWindow,
  options: WebKitTransportOptions = {},
): Transport {
  const hub = new EventHub()
  win.__nembrelHost = {
    event(name, payload) {
      hub.emit(name, payload)
    },
  }
  return {
    platform: 'webkitgtk',
    // The window's scheme handler reads a request body as bytes; a Blob's bytes are read here
    // first (off the page's thread), as a request to a custom scheme may not carry a Blob.
    ...createIpcCalls(options.fetch ?? globalFetch(), {}, (blob) => blob.arrayBuffer()),
    listen(event, h) {
      return Promise.resolve(hub.add(event, h))
    },
  }
}

// ---------------------------------------------------------------------------------------------
// HTTP: browser mode. `nembrel serve` prints a URL whose fragment is the launch token. A
// fragment never reaches a server, and browsers send cookies to every port of a host, so the
// token is kept where only this page's origin can read it (session storage is per origin, and
// the origin includes the port) and sent by the page itself on every request.

/** The header that carries the launch token. */
export const TOKEN_HEADER = 'X-Nembrel-Token'
const TOKEN_KEY = 'nembrel-launch-token'
const TOKEN_FRAGMENT = /^#([0-9a-f]{64})$/

/** True for the fragment of the address `nembrel serve` prints. */
export const isLaunchFragment = (hash: string): boolean => TOKEN_FRAGMENT.test(hash)

export interface LaunchWindow {
  location: { hash: string; pathname: string; search: string }
  history: { replaceState(data: unknown, unused: string, url?: string): void }
  sessionStorage: Pick<Storage, 'getItem' | 'setItem'>
}

/**
 * Takes the launch token out of the address (so it is neither bookmarked nor shown) into the
 * tab's session storage, which survives reloads; returns the token the tab holds, if any.
 * Runs before the router reads the fragment.
 */
export function takeLaunchToken(win: LaunchWindow): string | null {
  const match = TOKEN_FRAGMENT.exec(win.location.hash)
  if (match) {
    try {
      win.sessionStorage.setItem(TOKEN_KEY, match[1]!)
    } catch {
      // Storage refused (a private mode quota): the token still serves this page's life.
    }
    win.history.replaceState(null, '', win.location.pathname + win.location.search)
    return match[1]!
  }
  try {
    return win.sessionStorage.getItem(TOKEN_KEY)
  } catch {
    return null
  }
}

// Events arrive on one EventSource at ./events whose event names are the application's event
// names; file dialogs are drawn by the page (see HostDialogChannel). EventSource cannot send a
// header, so each stream is opened with a single-use ticket bought with the token; a stream
// that fails is therefore reopened with a fresh ticket rather than by the browser's own retry.

export interface EventSourceLike {
  addEventListener(type: string, listener: (event: MessageEvent) => void): void
  close(): void
}

export interface HttpTransportOptions {
  fetch?: FetchLike
  openEvents?: (url: string) => EventSourceLike
  /** The launch token; by default taken from the page's address or session storage. */
  token?: string | null
  /** Pause before reopening a failed event stream. */
  reopenDelayMs?: number
}

export function createHttpTransport(options: HttpTransportOptions = {}): Transport {
  const doFetch: FetchLike = options.fetch ?? globalFetch()
  const openEvents = options.openEvents ?? ((url: string) => new EventSource(url))
  const token = options.token !== undefined ? options.token : takeLaunchToken(window)
  const auth: Record<string, string> = token ? { [TOKEN_HEADER]: token } : {}
  const reopenDelayMs = options.reopenDelayMs ?? 1_000
  const hub = new EventHub()
  const wired = new Set<string>()
  let source: EventSourceLike | null = null

  // EventSource needs one listener per event name; every stream gets every name wired so far.
  function attach(target: EventSourceLike, event: string): void {
    target.addEventListener(event, (message: MessageEvent) => {
      let payload: unknown = null
      try {
        payload = JSON.parse(String(message.data))
      } catch {
        console.error(`nembrel: event "${event}" carried no JSON`)
        return
      }
      hub.emit(event, payload)
    })
  }

  function wire(event: string): void {
    if (wired.has(event)) return
    wired.add(event)
    if (source) attach(source, event)
  }

  async function openStream(): Promise<void> {
    let ticket: unknown
    try {
      const response = await postJson(doFetch, './events/ticket', {}, auth)
      ticket = response.ok ? ((await readJson(response)) as { ticket?: unknown })?.ticket : null
    } catch {
      ticket = null
    }
    // Without a token no ticket will ever come: the page was not opened from the printed URL.
    if (typeof ticket !== 'string') {
      if (token) setTimeout(() => void openStream(), reopenDelayMs)
      return
    }
    const opened = openEvents(`./events?ticket=${encodeURIComponent(ticket)}`)
    source = opened
    for (const event of wired) attach(opened, event)
    opened.addEventListener('error', () => {
      if (source !== opened) return
      opened.close()
      source = null
      setTimeout(() => void openStream(), reopenDelayMs)
    })
  }
  void openStream()

  const hostDialogs: HostDialogChannel = {
    onRequest(handler) {
      wire('host:dialog')
      return hub.add('host:dialog', (payload) => handler(payload as HostDialogRequest))
    },
    async list(dialogId, path) {
      const query = `dialog=${encodeURIComponent(dialogId)}&path=${encodeURIComponent(path)}`
      const response = await doFetch(`./host/fs?${query}`, {
        headers: auth,
        credentials: 'same-origin',
      })
      if (!response.ok) throw await refusal(response)
      return (await response.json()) as DirListing
    },
    async thumbnail(dialogId, path) {
      const query = `dialog=${encodeURIComponent(dialogId)}&path=${encodeURIComponent(path)}`
      const response = await doFetch(`./host/thumb?${query}`, {
        headers: auth,
        credentials: 'same-origin',
      })
      if (!response.ok) throw await refusal(response)
      return response.blob()
    },
    async answer(dialogId, path) {
      const response = await postJson(
        doFetch,
        `./host/dialog/${encodeURIComponent(dialogId)}`,
        { path },
        auth,
      )
      if (!response.ok) throw await refusal(response)
    },
  }

  return {
    platform: 'browser',
    ...createIpcCalls(doFetch, auth),
    listen(event, handler) {
      wire(event)
      return Promise.resolve(hub.add(event, handler))
    },
    hostDialogs,
  }
}
