import { describe, expect, it, vi } from 'vitest'
import {
  createHttpTransport,
  createWebKitTransport,
  hasWebKitHandler,
  type EventSourceLike,
  type WebKitWindow,
} from './transport'

function webkitWindow() {
  const posted: string[] = []
  const win: WebKitWindow = {
    webkit: { messageHandlers: { nembrel: { postMessage: (m: string) => posted.push(m) } } },
  }
  return { win, posted }
}

describe('WebKit transport', () => {
  it('is chosen only when the host registered its message handler', () => {
    expect(hasWebKitHandler(webkitWindow().win)).toBe(true)
    expect(hasWebKitHandler({})).toBe(false)
    expect(hasWebKitHandler({ webkit: { messageHandlers: {} } })).toBe(false)
  })

  it('posts {id, cmd, args} as JSON and settles each call by its own id', async () => {
    const { win, posted } = webkitWindow()
    const transport = createWebKitTransport(win)
    const first = transport.call('project_get', { id: 'p1' })
    const second = transport.call('note_delete', { id: 'n1' })
    const [m1, m2] = posted.map((p) => JSON.parse(p) as { id: string; cmd: string; args: unknown })
    expect(m1).toMatchObject({ cmd: 'project_get', args: { id: 'p1' } })
    expect(m2).toMatchObject({ cmd: 'note_delete', args: { id: 'n1' } })
    expect(m1!.id).not.toBe(m2!.id)

    win.__nembrelHost!.reply(m2!.id, false, 'Nota non trovata')
    win.__nembrelHost!.reply(m1!.id, true, { id: 'p1' })
    win.__nembrelHost!.reply(m1!.id, true, 'late duplicate is ignored')
    await expect(first).resolves.toEqual({ id: 'p1' })
    await expect(second).rejects.toBe('Nota non trovata')
  })

  it('delivers host events to listeners until they are removed', async () => {
    const { win } = webkitWindow()
    const transport = createWebKitTransport(win)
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

describe('HTTP transport', () => {
  it('POSTs the argument object to ./ipc/<command> as JSON', async () => {
    const fetch = vi.fn(async () => jsonResponse({ ok: true, result: [1] }))
    const { source } = fakeEventSource()
    const transport = createHttpTransport({ fetch, openEvents: () => source })
    await expect(transport.call('project_list', {})).resolves.toEqual([1])
    const [url, init] = fetch.mock.calls[0] as unknown as [string, RequestInit]
    expect(url).toBe('./ipc/project_list')
    expect(init.method).toBe('POST')
    expect((init.headers as Record<string, string>)['Content-Type']).toBe('application/json')
    expect(init.body).toBe('{}')
  })

  it.each([
    ['a command failure', jsonResponse({ ok: false, error: 'Connessione non trovata' }), 'Connessione non trovata'],
    ['a refused request', new Response('nope', { status: 401 }), 'HTTP 401'],
    ['a null result', jsonResponse({ ok: true, result: null }), null],
  ])('turns %s into a plain value or failure text', async (_, response, expected) => {
    const { source } = fakeEventSource()
    const transport = createHttpTransport({ fetch: async () => response, openEvents: () => source })
    const outcome = transport.call('x', {}).then(
      (v) => ({ ok: v }),
      (e: unknown) => ({ failed: e }),
    )
    expect(await outcome).toEqual(expected === null ? { ok: null } : { failed: expected })
  })

  it('rejects with text, not an Error, when the host cannot be reached', async () => {
    const { source } = fakeEventSource()
    const transport = createHttpTransport({
      fetch: async () => {
        throw new TypeError('Failed to fetch')
      },
      openEvents: () => source,
    })
    await expect(transport.call('x', {})).rejects.toBe('Failed to fetch')
  })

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
