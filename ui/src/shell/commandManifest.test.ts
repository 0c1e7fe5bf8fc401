import { readFileSync } from 'node:fs'
import { describe, expect, it } from 'vitest'
import {
  GENERATED_PATH,
  recordType,
  renderCommandTypes,
  shapeType,
} from '../../scripts/command-types.mjs'
import { createBridge, createSenders, type Bridge } from './bridge'
import manifest from './command-manifest.json'
import { createFakeTransport } from './fakeTransport'

describe('command manifest types', () => {
  it('commands.generated.ts is what the generator makes of the manifest (else: npm run commands)', () => {
    expect(readFileSync(GENERATED_PATH, 'utf8')).toBe(renderCommandTypes(manifest))
  })

  it.each([
    [{ type: 'string' }, 'string'],
    [{ type: 'integer' }, 'number'],
    [{ type: 'number' }, 'number'],
    [{ type: 'boolean' }, 'boolean'],
    [{ type: 'any' }, 'unknown'],
    [{ type: 'array' }, 'unknown[]'],
    [{ type: 'array', items: { type: 'string' } }, 'string[]'],
    [{ type: 'array', items: { type: 'array', items: { type: 'any' } } }, 'unknown[][]'],
    [{ type: 'array', items: { type: 'object', fields: { a: { type: 'string' } } } }, 'Array<{\n  a: string\n}>'],
    [{ type: 'object' }, 'Record<string, unknown>'],
    [{ type: 'object', fields: {} }, 'Record<string, never>'],
    // What a later back end might write must not break the build.
    [{ type: 'date-time' }, 'unknown'],
    [{ type: 'string', format: 'uuid', optional: false }, 'string'],
    [{}, 'unknown'],
    [null, 'unknown'],
  ])('shape %j is %s', (shape, type) => {
    expect(shapeType(shape)).toBe(type)
  })

  it('sorts keys, marks optional ones as absent-or-null and quotes keys that are not names', () => {
    expect(
      recordType({
        z: { type: 'string' },
        a: { type: 'integer', optional: true },
        'odd-key': { type: 'object', fields: { inner: { type: 'boolean', optional: true } } },
      }),
    ).toBe('{\n  a?: number | null\n  "odd-key": {\n    inner?: boolean | null\n  }\n  z: string\n}')
  })

  it('reads a manifest with extra keys and a command without args, and refuses one without commands', () => {
    const text = renderCommandTypes({
      version: 2,
      commands: { b_cmd: { lane: 'network' }, a_cmd: { args: { id: { type: 'string' } }, extra: 1 } },
    })
    expect(text).toContain('  a_cmd: {\n    id: string\n  }\n  b_cmd: Record<string, never>\n}')
    expect(() => renderCommandTypes({ list: [] })).toThrow(/commands/)
  })
})

/** Every bridge method that sends a command, by its path ("projects.get"). */
function bridgeMethods(bridge: Bridge): Array<[string, (...args: unknown[]) => Promise<unknown>]> {
  const found: Array<[string, (...args: unknown[]) => Promise<unknown>]> = []
  const walk = (node: object, prefix: string) => {
    for (const [key, value] of Object.entries(node)) {
      const path = prefix + key
      // Event subscriptions listen rather than send.
      if (typeof value === 'function' && !/^on[A-Z]/.test(key)) found.push([path, value])
      else if (typeof value === 'object' && value !== null) walk(value, `${path}.`)
    }
  }
  walk(bridge, '')
  return found
}

describe('bridge and manifest', () => {
  it('have exactly one bridge method for every command, and no method for a command the manifest lacks', async () => {
    const transport = createFakeTransport()
    const methods = bridgeMethods(createBridge(transport))
    const sentBy = new Map<string, string[]>()
    for (const [path, method] of methods) {
      const before = transport.calls.length
      // The second argument is for the methods that carry a table; the others ignore it.
      await method({}, new Blob(['{"columns":[],"rows":[]}']))
      const sent = transport.calls.slice(before).map((c) => c.command)
      expect(sent, path).toHaveLength(1)
      sentBy.set(sent[0]!, [...(sentBy.get(sent[0]!) ?? []), path])
    }
    const twice = [...sentBy].filter(([, paths]) => paths.length > 1)
    expect(twice).toEqual([])
    expect([...sentBy.keys()].sort()).toEqual(Object.keys(manifest.commands).sort())
  })

  it('refuses at compile time a command that does not exist or arguments that do not fit', () => {
    const { none, withInput, keyed } = createSenders(createFakeTransport())
    // Never called: these lines are here for vue-tsc, which fails if any of them compiles.
    const unused = () => {
      // @ts-expect-error no such command
      none<unknown>('project_lst')
      // @ts-expect-error project_get needs an id
      none<unknown>('project_get')
      // @ts-expect-error the record lacks the required researchLineId
      withInput<{ name: string }, unknown>('project_create')
      // @ts-expect-error a field the command does not declare would be dropped by the back end
      withInput<{ id: string; body: string; title: string }, unknown>('note_update')
      // @ts-expect-error port is an integer, not a text
      withInput<{ dataDir: string; port: string }, unknown>('server_start')
      // @ts-expect-error project_get takes its id under "id"
      keyed<string, unknown>('project_get', 'projectId')
      // @ts-expect-error an id is a text
      keyed<number, unknown>('project_get', 'id')
    }
    expect(typeof unused).toBe('function')
    // The correct forms compile.
    expect(typeof withInput<{ id: string; body: string }, unknown>('note_update')).toBe('function')
    expect(typeof keyed<string, unknown>('project_get', 'id')).toBe('function')
  })
})
