import { describe, expect, it, vi } from 'vitest'
import { createBridge } from '../shell/bridge'
import { createFakeTransport } from '../shell/fakeTransport'
import type { Clock } from '../shell/clock'
import { createAttachmentsStore, UNDO_MS } from './attachmentsStore'
import type { Attachment } from './types'

function row(id: string, extra: Partial<Attachment> = {}): Attachment {
  return {
    id,
    experiment_id: 'e1',
    file_name: `${id}.txt`,
    file_path: `/tmp/${id}.txt`,
    mime_type: 'text/plain',
    size_bytes: 10,
    created_at: '2026-01-01T00:00:00+00:00',
    version_count: 1,
    latest_version_id: `v-${id}`,
    updated_at: '2026-01-01T00:00:00+00:00',
    ...extra,
  }
}

function manualClock() {
  const timers = new Map<number, { run: () => void; ms: number }>()
  let next = 0
  const clock: Clock = {
    schedule(run, ms) {
      timers.set(++next, { run, ms })
      return next
    },
    cancel(handle) {
      timers.delete(handle as number)
    },
  }
  return {
    clock,
    fire() {
      for (const [id, t] of [...timers]) {
        timers.delete(id)
        t.run()
      }
    },
    delays: () => [...timers.values()].map((t) => t.ms),
  }
}

function setup(platform = 'test') {
  const transport = Object.assign(createFakeTransport(), { platform })
  const bridge = createBridge(transport)
  const time = manualClock()
  const saveDownload = vi.fn<(fileName: string, blob: Blob) => void>()
  const store = createAttachmentsStore(bridge, 'e1', time.clock, saveDownload)
  return { transport, store, time, saveDownload }
}

/** Answers attachment_read_chunk from `chunks` (texts), describing a file of `size` bytes. */
function serveChunks(
  transport: ReturnType<typeof setup>['transport'],
  chunks: string[],
  size = chunks.join('').length,
) {
  transport.respond('attachment_read_chunk', (args) => {
    const index = args.index as number
    return {
      index,
      chunkCount: chunks.length,
      dataBase64: btoa(chunks[index]!),
      fileName: 'misure.csv',
      mimeType: 'text/csv',
      sha256: '',
      size,
    }
  })
}

describe('attachments store', () => {
  it('adds through the dialog and puts the new row first; cancelling changes nothing', async () => {
    const { transport, store } = setup()
    transport.respond('attachment_list', [row('a')])
    await store.load()
    transport.respond('attachment_add', null)
    await store.add()
    expect(store.items.value.map((a) => a.id)).toEqual(['a'])
    transport.respond('attachment_add', row('b'))
    await store.add()
    expect(store.items.value.map((a) => a.id)).toEqual(['b', 'a'])
    expect(transport.callsOf('attachment_add')[0]?.args).toEqual({ experimentId: 'e1' })
  })

  it('sends a trimmed reason with a new version, and none when blank', async () => {
    const { transport, store } = setup()
    transport.respond('attachment_add_version', row('a', { version_count: 2 }))
    transport.respond('attachment_versions', [])
    await store.addVersion('a', '  ricalibrato ')
    await store.addVersion('a', '   ')
    expect(transport.callsOf('attachment_add_version').map((c) => c.args)).toEqual([
      { attachmentId: 'a', note: 'ricalibrato' },
      { attachmentId: 'a' },
    ])
    expect(store.items.value[0]?.version_count).toBe(2)
  })

  it('shows the failure text of the back end', async () => {
    const { transport, store } = setup()
    transport.respond('attachment_add', () => {
      throw 'Il file è cambiato durante la lettura: riprova'
    })
    expect(await store.add('/tmp/x')).toBeNull()
    expect(store.error.value).toBe('Il file è cambiato durante la lettura: riprova')
    expect(store.busy.value).toBe(false)
  })

  it('deletes only when the undo time is up, and undo keeps the row', async () => {
    const { transport, store, time } = setup()
    transport.respond('attachment_list', [row('a'), row('b')])
    await store.load()
    await store.remove(store.items.value[0]!)
    expect(store.visible.value.map((a) => a.id)).toEqual(['b'])
    expect(time.delays()).toEqual([UNDO_MS])
    store.undo()
    expect(store.visible.value.map((a) => a.id)).toEqual(['a', 'b'])
    time.fire()
    expect(transport.callsOf('attachment_delete')).toHaveLength(0)

    await store.remove(store.items.value[1]!)
    time.fire()
    await Promise.resolve()
    expect(transport.callsOf('attachment_delete').map((c) => c.args)).toEqual([{ id: 'b' }])
    expect(store.items.value.map((a) => a.id)).toEqual(['a'])
  })

  it('follows progress events until the copy is done', async () => {
    const { transport, store } = setup()
    const event = { operation: 'add', fileName: 'big.raw', bytesDone: 10, bytesTotal: 100 }
    transport.emit('attachment:progress', event)
    expect(store.progress.value).toEqual(event)
    transport.emit('attachment:progress', { ...event, bytesDone: 100 })
    expect(store.progress.value).toBeNull()
    store.dispose()
    await Promise.resolve()
    expect(transport.listenerCount('attachment:progress')).toBe(0)
  })

  it.each([
    ['webkitgtk', true],
    ['browser', false],
  ])('"Apri" on %s: the desktop application opens it (%s), else a download', async (...c) => {
    const [platform, native] = c
    const { transport, store, saveDownload } = setup(platform)
    transport.respond('attachment_open', { ok: true, filePath: '/run/x/misure.csv' })
    serveChunks(transport, ['a,b\n', '1,2\n', '3,4\n'])
    await store.open('v1')
    expect(store.error.value).toBeNull()
    expect(transport.callsOf('attachment_open')).toHaveLength(native ? 1 : 0)
    if (native) {
      expect(transport.callsOf('attachment_read_chunk')).toHaveLength(0)
      expect(saveDownload).not.toHaveBeenCalled()
      return
    }
    expect(transport.callsOf('attachment_read_chunk').map((c) => c.args)).toEqual([
      { versionId: 'v1', index: 0 },
      { versionId: 'v1', index: 1 },
      { versionId: 'v1', index: 2 },
    ])
    expect(saveDownload).toHaveBeenCalledTimes(1)
    const [name, blob] = saveDownload.mock.calls[0]!
    expect(name).toBe('misure.csv')
    expect(blob.type).toBe('text/csv')
    expect(await blob.text()).toBe('a,b\n1,2\n3,4\n')
  })

  it('offers no download when the chunks do not add up to the file', async () => {
    const { transport, store, saveDownload } = setup('browser')
    serveChunks(transport, ['abc', 'de'], 9)
    await store.open('v1')
    expect(store.error.value).toBe('Il contenuto del file non è integro')
    expect(saveDownload).not.toHaveBeenCalled()
    expect(store.busy.value).toBe(false)
  })
})
