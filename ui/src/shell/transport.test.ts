import { describe, expect, it, vi } from 'vitest'
import { CommandFailure, failureText } from './commandFailure'
import {
  createHttpTransport,
  createWebKitTransport,
  hasWebKitHandler,
  takeLaunchToken,
  TOKEN_HEADER,
  type EventSourceLike,
  type FetchLike,
  type Transport,
  type WebKitWindow,
} from './transport'

describe('WebKit transport', () => {
  it('is chosen only for a page served by the window scheme', () => {
    expect(hasWebKitHandler({ location: { protocol: 'nembrel:' } })).toBe(true)
    expect(hasWebKitHandler({ location: { protocol: 'http:' } })).toBe(false)
    expect(hasWebKitHandler({})).toBe(false)
  })

  it('delivers host events to listeners until they are removed', async () => {
    const win: WebKitWindow = {}
    const transport = createWebKitTransport(win, { fetch: async () => jsonResponse({}) })
    const handler = vi.fn()
    const remove = await transport.listen('remote-event', handler)
    win.__nembrelHost!.event('remote-event', { event: 'note:created' })
    win.__nembrelHost!.event('code:run-status', { status: 'errore' })
    remove()
    win.__nembrelHost!.event('remote-event', { event: 'note:updated' })
    expect(handler.mock.calls).toEqual([[{ event: 'note:created' }]])
  })
})

function fakeEventSource() {
  const listeners = new Map<string, (e: MessageEvent) => void>()
  const source: EventSourceLike = {
    addEventListener: (type, l) => listeners.set(type, l),
    close: () => {},
  }
  const fire = (type: string, data: string) =>
    listeners.get(type)?.(new MessageEvent(type, { data }))
  return { source, fire, listeners }
}

function jsonResponse(body: unknown, status = 200): Response {
  return new Response(JSON.stringify(body), { status })
}

const TOKEN = 'ab'.repeat(32)

/** Answers the event-stream ticket requests itself and passes every other request on. */
function withTickets(fetch: FetchLike): FetchLike {
  let issued = 0
  return (url, init) =>
    url === './events/ticket' ? Promise.resolve(jsonResponse({ ticket: `t${++issued}` })) : fetch(url, init)
}

// Both hosts take calls the same way, so every call case runs against both transports.
const makers: Array<[string, (fetch: FetchLike) => Transport]> = [
  ['WebKit', (fetch) => createWebKitTransport({}, { fetch })],
  [
    'HTTP',
    (fetch) =>
      createHttpTransport({
        fetch: withTickets(fetch),
        openEvents: () => fakeEventSource().source,
        token: TOKEN,
      }),
  ],
]

describe.each(makers)('%s transport calls', (_, make) => {
  it('POSTs the argument object to ./ipc/<command> as JSON', async () => {
    const fetch = vi.fn(async () => jsonResponse({ ok: true, result: [1] }))
    const transport = make(fetch)
    await expect(transport.call('project_list', {})).resolves.toEqual([1])
    await transport.call('dataset get', { id: 'd/1' })
    const [url, init] = fetch.mock.calls[0] as unknown as [string, RequestInit]
    expect(url).toBe('./ipc/project_list')
    expect(init.method).toBe('POST')
    expect((init.headers as Record<string, string>)['Content-Type']).toBe('application/json')
    expect(init.body).toBe('{}')
    const [url2, init2] = fetch.mock.calls[1] as unknown as [string, RequestInit]
    expect(url2).toBe('./ipc/dataset%20get')
    expect(init2.body).toBe('{"id":"d/1"}')
  })

  it('POSTs a ready JSON body as it is, with the abort signal', async () => {
    const fetch = vi.fn(async () => jsonResponse({ ok: true, result: 'made' }))
    const transport = make(fetch)
    const body = new Blob(['{"input":{}}'])
    const stop = new AbortController()
    await expect(transport.callWithBody('dataset_create', body, stop.signal)).resolves.toBe('made')
    const [url, init] = fetch.mock.calls[0] as unknown as [string, RequestInit]
    expect(url).toBe('./ipc/dataset_create')
    expect(await new Response(init.body).text()).toBe('{"input":{}}')
    expect(init.signal).toBe(stop.signal)
    expect((init.headers as Record<string, string>)['Content-Type']).toBe('application/json')
  })

  it.each([
    ['a command failure with its kind', () => jsonResponse({ ok: false, error: 'Nota non trovata', kind: 'not-found' }), ['not-found', 'Nota non trovata']],
    ['a failure of an older back end, without kind', () => jsonResponse({ ok: false, error: 'Connessione non trovata' }), ['internal', 'Connessione non trovata']],
    ['a kind the page does not know', () => jsonResponse({ ok: false, error: 'x', kind: 'cosmic-ray' }), ['internal', 'x']],
    ['a failure without words', () => jsonResponse({ ok: false, kind: 'store' }), ['store', 'errore sconosciuto']],
    ['a refused call with its reason', () => jsonResponse({ ok: false, error: 'forbidden', kind: 'invalid-input' }, 403), ['invalid-input', 'forbidden']],
    ['a refused request', () => new Response('nope', { status: 401 }), ['internal', 'HTTP 401']],
    ['a gateway that gave up', () => new Response('', { status: 504 }), ['network', 'HTTP 504']],
    ['a host too busy', () => new Response('', { status: 429 }), ['network', 'HTTP 429']],
    ['a null result', () => jsonResponse({ ok: true, result: null }), null],
    ['an absent result', () => jsonResponse({ ok: true }), null],
  ])('turns %s into a plain value or a failure of a kind', async (_, response, expected) => {
    const transport = make(async () => response())
    const outcome = transport.call('x', {}).then(
      (v) => ({ ok: v }),
      (e: unknown) => ({ failed: e instanceof CommandFailure ? [e.kind, e.text] : e }),
    )
    expect(await outcome).toEqual(expected === null ? { ok: null } : { failed: expected })
  })

  it('rejects with a network failure, not an Error, when the host cannot be reached', async () => {
    const transport = make(async () => {
      throw new TypeError('Load failed')
    })
    const failure = await transport.call('x', {}).catch((e: unknown) => e)
    expect(failure).not.toBeInstanceOf(Error)
    expect(failure).toEqual(new CommandFailure('network', 'Load failed'))
    expect(failureText(failure)).toBe('Load failed')
  })
})

describe('launch token', () => {
  function launchWindow(hash: string, stored: string | null = null) {
    const storage = new Map<string, string>(stored ? [['nembrel-launch-token', stored]] : [])
    const replaceState = vi.fn()
    const win = {
      location: { hash, pathname: '/index.html', search: '' },
      history: { replaceState },
      sessionStorage: {
        getItem: (k: string) => storage.get(k) ?? null,
        setItem: (k: string, v: string) => void storage.set(k, v),
      },
    }
    return { win, storage, replaceState }
  }

  it.each([
    ['a printed URL', `#${TOKEN}`, null, TOKEN, true],
    ['a reload of the same tab', '#/progetti', TOKEN, TOKEN, false],
    ['a tab opened without the printed URL', '#/progetti', null, null, false],
    ['a fragment that is no token', '#1234', null, null, false],
  ])('is taken from %s', (_, hash, stored, expected, fromAddress) => {
    const { win, storage, replaceState } = launchWindow(hash, stored)
    expect(takeLaunchToken(win)).toBe(expected)
    expect(storage.get('nembrel-launch-token') ?? null).toBe(expected)
    // The token leaves the address bar, leaving the router an empty fragment.
    expect(replaceState.mock.calls).toEqual(fromAddress ? [[null, '', '/index.html']] : [])
  })
})

describe('HTTP transport', () => {
  it('sends the launch token on every request', async () => {
    const fetch = vi.fn<FetchLike>(async (url) =>
      url === './events/ticket'
        ? jsonResponse({ ticket: 't1' })
        : url.startsWith('./host/fs')
          ? jsonResponse({ path: '/', parent: null, entries: [] })
          : jsonResponse({ ok: true, result: null }),
    )
    const transport = createHttpTransport({ fetch, openEvents: () => fakeEventSource().source, token: TOKEN })
    await transport.call('db_health', {})
    await transport.hostDialogs!.list('d1', '/')
    await transport.hostDialogs!.answer('d1', null)
    const sent = fetch.mock.calls.map(([url, init]) => [
      url.split('?')[0],
      (init?.headers as Record<string, string>)[TOKEN_HEADER],
    ])
    expect(sent).toEqual([
      ['./events/ticket', TOKEN],
      ['./ipc/db_health', TOKEN],
      ['./host/fs', TOKEN],
      ['./host/dialog/d1', TOKEN],
    ])
  })

  it('opens ./events with a ticket and turns named SSE events into payloads', async () => {
    const { source, fire } = fakeEventSource()
    const open = vi.fn((_url: string) => source)
    const transport = createHttpTransport({
      fetch: withTickets(async () => jsonResponse({})),
      openEvents: open,
      token: TOKEN,
    })
    const handler = vi.fn()
    const remove = await transport.listen('code:run-status', handler)
    await vi.waitFor(() => expect(open).toHaveBeenCalledWith('./events?ticket=t1'))
    fire('code:run-status', '{"runId":"r1","status":"completato"}')
    remove()
    fire('code:run-status', '{"runId":"r2","status":"errore"}')
    expect(handler.mock.calls).toEqual([[{ runId: 'r1', status: 'completato' }]])
  })

  it('reopens a failed event stream with a fresh ticket, listeners kept', async () => {
    const sources = [fakeEventSource(), fakeEventSource()]
    const open = vi.fn((_url: string) => sources[open.mock.calls.length - 1]!.source)
    const transport = createHttpTransport({
      fetch: withTickets(async () => jsonResponse({})),
      openEvents: open,
      token: TOKEN,
      reopenDelayMs: 0,
    })
    const handler = vi.fn()
    await transport.listen('remote-event', handler)
    await vi.waitFor(() => expect(open).toHaveBeenCalledTimes(1))
    sources[0]!.fire('error', '')
    await vi.waitFor(() => expect(open).toHaveBeenCalledTimes(2))
    expect(open.mock.calls.map(([url]) => url)).toEqual(['./events?ticket=t1', './events?ticket=t2'])
    sources[1]!.fire('remote-event', '{"event":"note:created"}')
    expect(handler.mock.calls).toEqual([[{ event: 'note:created' }]])
  })

  it('reaches the dialog endpoints of the host', async () => {
    const fetch = vi.fn(async () => jsonResponse({ path: '/home/u', parent: '/home', entries: [] }))
    const { source, fire } = fakeEventSource()
    const open = vi.fn(() => source)
    const transport = createHttpTransport({ fetch: withTickets(fetch), openEvents: open, token: TOKEN })
    const requests: unknown[] = []
    transport.hostDialogs!.onRequest((r) => requests.push(r))
    await vi.waitFor(() => expect(open).toHaveBeenCalled())
    fire('host:dialog', '{"id":"d1","kind":"open-folder"}')
    expect(requests).toEqual([{ id: 'd1', kind: 'open-folder' }])

    await transport.hostDialogs!.list('d1', '/home/u r')
    await transport.hostDialogs!.answer('d1', null)
    const calls = fetch.mock.calls as unknown as Array<[string, RequestInit?]>
    expect(calls[0]![0]).toBe('./host/fs?dialog=d1&path=%2Fhome%2Fu%20r')
    expect(calls[1]![0]).toBe('./host/dialog/d1')
    expect(calls[1]![1]!.method).toBe('POST')
    expect(calls[1]![1]!.body).toBe('{"path":null}')
  })

  it.each([
    ['its own words and kind', () => jsonResponse({ ok: false, error: 'Cartella non trovata', kind: 'not-found' }, 404), ['not-found', 'Cartella non trovata']],
    ['a bare status', () => new Response('', { status: 403 }), ['internal', 'HTTP 403']],
  ])('a folder listing the host refuses fails with %s', async (_, response, expected) => {
    const fetch = vi.fn(async () => response())
    const transport = createHttpTransport({ fetch: withTickets(fetch), openEvents: () => fakeEventSource().source, token: TOKEN })
    const failure = await transport.hostDialogs!.list('d1', '/x').catch((e: unknown) => e)
    expect(failure instanceof CommandFailure ? [failure.kind, failure.text] : failure).toEqual(expected)
  })
})
