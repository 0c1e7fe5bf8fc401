// The ways a command reaches the back end. Both hosts take a call the same way: the argument
// object POSTed as JSON to ./ipc/<command>, answered {ok: true, result} or {ok: false, error}.
// In the desktop window that URL resolves to the window's own nembrel:// scheme, in browser
// mode to the local host process; only events and file dialogs travel differently. A failed
// command rejects with the back end's plain failure text (a string, never an Error), so views
// can tell a command's failure from one raised inside the interface itself.

export type Args = Record<string, unknown>
export type EventHandler = (payload: unknown) => void
export type Unlisten = () => void

export interface Transport {
  /** Short name of the host, exposed as `nembrel.platform`. */
  readonly platform: string
  call(command: string, args: Args): Promise<unknown>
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

function failureText(value: unknown): string {
  if (typeof value === 'string') return value
  if (value instanceof Error) return value.message
  if (value === undefined || value === null) return 'errore sconosciuto'
  try {
    return JSON.stringify(value)
  } catch {
    return String(value)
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

function postJson(doFetch: FetchLike, url: string, body: unknown): Promise<Response> {
  return doFetch(url, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
    credentials: 'same-origin',
  })
}

/** POSTs `args` to ./ipc/<command> and settles with the answer's result or failure text. */
export function createIpcCall(doFetch: FetchLike): Transport['call'] {
  return async (command, args) => {
    let response: Response
    try {
      response = await postJson(doFetch, `./ipc/${encodeURIComponent(command)}`, args)
    } catch (error) {
      throw failureText(error)
    }
    const answer = (await readJson(response)) as
      | { ok?: boolean; result?: unknown; error?: unknown }
      | undefined
    if (answer && answer.ok === true) return answer.result ?? null
    if (answer && answer.ok === false) throw failureText(answer.error)
    throw `HTTP ${response.status}`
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
    call: createIpcCall(options.fetch ?? globalFetch()),
    listen(event, h) {
      return Promise.resolve(hub.add(event, h))
    },
  }
}

// ---------------------------------------------------------------------------------------------
// HTTP: browser mode. Events arrive on one EventSource at ./events whose event names are the
// application's event names; file dialogs are drawn by the page (see HostDialogChannel).

export interface EventSourceLike {
  addEventListener(type: string, listener: (event: MessageEvent) => void): void
  close(): void
}

export interface HttpTransportOptions {
  fetch?: FetchLike
  openEvents?: (url: string) => EventSourceLike
}

export function createHttpTransport(options: HttpTransportOptions = {}): Transport {
  const doFetch: FetchLike = options.fetch ?? globalFetch()
  const openEvents = options.openEvents ?? ((url: string) => new EventSource(url))
  const hub = new EventHub()
  const source = openEvents('./events')
  const wired = new Set<string>()

  // EventSource needs one listener per event name; wire each name once, on first use.
  function wire(event: string): void {
    if (wired.has(event)) return
    wired.add(event)
    source.addEventListener(event, (message: MessageEvent) => {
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

  const hostDialogs: HostDialogChannel = {
    onRequest(handler) {
      wire('host:dialog')
      return hub.add('host:dialog', (payload) => handler(payload as HostDialogRequest))
    },
    async list(dialogId, path) {
      const query = `dialog=${encodeURIComponent(dialogId)}&path=${encodeURIComponent(path)}`
      const response = await doFetch(`./host/fs?${query}`, { credentials: 'same-origin' })
      if (!response.ok) throw `HTTP ${response.status}`
      return (await response.json()) as DirListing
    },
    async answer(dialogId, path) {
      const response = await postJson(doFetch, `./host/dialog/${encodeURIComponent(dialogId)}`, {
        path,
      })
      if (!response.ok) throw `HTTP ${response.status}`
    },
  }

  return {
    platform: 'browser',
    call: createIpcCall(doFetch),
    listen(event, handler) {
      wire(event)
      return Promise.resolve(hub.add(event, handler))
    },
    hostDialogs,
  }
}
