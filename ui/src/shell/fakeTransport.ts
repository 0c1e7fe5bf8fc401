// An in-memory transport for unit tests: it records every call, answers from per-command
// responders, and lets a test emit events and control when listener registration completes.
import { EventHub, type Args, type EventHandler, type Transport, type Unlisten } from './transport'

export interface RecordedCall {
  command: string
  args: Args
}

type Responder = (args: Args) => unknown

export interface FakeTransport extends Transport {
  calls: RecordedCall[]
  /** Answer `command` with the responder's value; a thrown string becomes a command failure. */
  respond(command: string, responder: Responder): void
  respond(command: string, value: unknown): void
  emit(event: string, payload: unknown): void
  listenerCount(event: string): number
  /** While held, registrations stay pending until `releaseListeners()`. */
  holdListeners(): void
  releaseListeners(): void
  callsOf(command: string): RecordedCall[]
}

export function createFakeTransport(): FakeTransport {
  const hub = new EventHub()
  const responders = new Map<string, Responder>()
  const calls: RecordedCall[] = []
  let held: Array<() => void> | null = null

  return {
    platform: 'test',
    calls,
    respond(command, responder) {
      responders.set(
        command,
        typeof responder === 'function' ? (responder as Responder) : () => responder,
      )
    },
    async call(command, args) {
      calls.push({ command, args })
      const responder = responders.get(command)
      if (!responder) return null
      return responder(args)
    },
    async callWithBody(command, body) {
      return this.call(command, JSON.parse(await body.text()) as Args)
    },
    listen(event: string, handler: EventHandler): Promise<Unlisten> {
      const register = () => hub.add(event, handler)
      if (!held) return Promise.resolve(register())
      const queue = held
      return new Promise((resolve) => queue.push(() => resolve(register())))
    },
    emit(event, payload) {
      hub.emit(event, payload)
    },
    listenerCount(event) {
      return hub.count(event)
    },
    holdListeners() {
      held = []
    },
    releaseListeners() {
      const queue = held ?? []
      held = null
      for (const run of queue) run()
    },
    callsOf(command) {
      return calls.filter((c) => c.command === command)
    },
  }
}
