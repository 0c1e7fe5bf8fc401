import { describe, expect, it, vi } from 'vitest'
import {
  createHttpTransport,
  createWebKitTransport,
  hasWebKitHandler,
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

// Both hosts take calls the same way, so every call case runs against both transports.
const makers: Array<[string, (fetch: FetchLike) => Transport]> = [
  ['WebKit', (fetch) => createWebKitTransport({}, { fetch })],
  ['HTTP', (fetch) => createHttpTransport({ fetch, openEvents: () => fakeEventSource().source })],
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

  it.each([
    ['a command failure', () => jsonResponse({ ok: false, error: 'Connessione non trovata' }), 'Connessione non trovata'],
    ['a refused request', () => new Response('nope', { status: 401 }), 'HTTP 401'],
    ['a refused call with its reason', () => jsonResponse({ ok: false, error: 'forbidden' }, 403), 'forbidden'],
    ['a null result', () => jsonResponse({ ok: true, result: null }), null],
    ['an absent result', () => jsonResponse({ ok: true }), null],
  ])('turns %s into a plain value or failure text', async (_, response, expected) => {
    const transport = make(async () => response())
    const outcome = transport.call('x', {}).then(
      (v) => ({ ok: v }),
      (e: unknown) => ({ failed: e }),
    )
    expect(await outcome).toEqual(expected === null ? { ok: null } : { failed: expected })
  })

  it('rejects with text, not an Error, when the host cannot be reached', async () => {
    const transport = make(async () => {
      throw new TypeError('Load failed')
    })
    await expect(transport.call('x', {})).rejects.toBe('Load failed')
  })
})

describe('HTTP transport', () => {
  it('opens ./events at once and turns named SSE events into payloads', async () => {
    const { source, fire } = fakeEventSource()
    const open = vi.fn(() => source)
    const transport = createHttpTransport({ fetch: async () => jsonResponse({}), openEvents: open })
    expect(open).toHaveBeenCalledWith('./events')
    const handler = vi.fn()
    const remove = await transport.listen('code:run-status', handler)
    fire('code:run-status', '{"runId":"r1","status":"completato"}')
    remove()
    fire('code:run-status', '{"runId":"r2","status":"errore"}')
    expect(handler.mock.calls).toEqual([[{ runId: 'r1', status: 'completato' }]])
  })

  it('reaches the dialog endpoints of the host', async () => {
    const fetch = vi.fn(async () => jsonResponse({ path: '/home/u', parent: '/home', entries: [] }))
    const { source, fire } = fakeEventSource()
    const transport = createHttpTransport({ fetch, openEvents: () => source })
    const requests: unknown[] = []
    transport.hostDialogs!.onRequest((r) => requests.push(r))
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
})
