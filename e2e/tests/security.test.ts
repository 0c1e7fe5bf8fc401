// Browser mode listens on 127.0.0.1 but any web page the user visits can reach it, and any other
// service on 127.0.0.1 or localhost receives the cookies the browser holds for that host: every
// call needs the launch token in a header (the page keeps it in its own session storage), and
// Host and Origin must name the listening address.
import http from 'node:http'
import type { AddressInfo } from 'node:net'
import { expect, startLocally, test } from '../support/fixtures'
import { rawRequest, tokenHeader } from '../support/raw_http'

const json = { 'Content-Type': 'application/json' }

test('the page holds no secret; the token lives only in the fragment of the printed URL', async ({ app }) => {
  expect(app.url).toBe(`${app.origin}/#${app.token}`)
  for (const path of ['/', '/index.html']) {
    const response = await rawRequest(app.port, 'GET', path)
    expect(response.status, path).toBe(200)
    expect(response.body).not.toContain(app.token)
    expect(response.headers['set-cookie']).toBeUndefined()
    expect(response.headers['content-security-policy']).toContain("script-src 'self'")
  }
})

test('calls without the token header get 401', async ({ app }) => {
  const cookie = { Cookie: `nembrel_token_${app.port}=${app.token}` }
  const cases: Array<[string, string, Record<string, string>]> = [
    ['GET', '/events', {}],
    ['GET', `/events?ticket=${app.token}`, cookie],
    ['POST', '/events/ticket', { ...json, ...cookie }],
    ['GET', '/host/fs?dialog=x&path=/', cookie],
    ['POST', '/ipc/db_health', json],
    ['POST', '/ipc/db_health', { ...json, ...cookie }],
    ['POST', `/ipc/db_health?token=${app.token}`, json],
    ['POST', '/ipc/db_health', { ...json, ...tokenHeader('0'.repeat(64)) }],
  ]
  for (const [method, path, headers] of cases) {
    const response = await rawRequest(app.port, method, path, headers, method === 'POST' ? '{}' : undefined)
    expect(response.status, `${method} ${path} ${JSON.stringify(headers)}`).toBe(401)
  }
})

test('a page of another local service gets nothing that lets it call a command', async ({ page, app }) => {
  await startLocally(page, app)

  // Another service on the loopback interface, as any local development server would be. It
  // records every request the browser makes to it, cookies included.
  const seen: http.IncomingHttpHeaders[] = []
  const other = http.createServer((request, response) => {
    seen.push(request.headers)
    response.setHeader('Content-Type', 'text/html')
    response.end('<!doctype html><title>other</title>')
  })
  await new Promise<void>((resolve) => other.listen(0, '127.0.0.1', resolve))
  const otherOrigin = `http://127.0.0.1:${(other.address() as AddressInfo).port}`
  try {
    const visit = await page.context().newPage()
    await visit.goto(`${otherOrigin}/`)
    const fromPage = await visit.evaluate(async (appOrigin) => {
      const attempts: Array<[string, RequestInit]> = [
        [`${appOrigin}/ipc/db_health`, { method: 'POST', body: '{}' }],
        [`${appOrigin}/ipc/db_health`, { method: 'POST', body: '{}', headers: { 'Content-Type': 'text/plain' } }],
        [`${appOrigin}/events/ticket`, { method: 'POST', body: '{}' }],
        [`${appOrigin}/events`, {}],
        [`${appOrigin}/host/fs?dialog=x&path=/`, {}],
      ]
      const outcomes: string[] = []
      for (const [url, init] of attempts) {
        try {
          const response = await fetch(url, { ...init, credentials: 'include' })
          outcomes.push(`${response.status} ${await response.text()}`)
        } catch {
          outcomes.push('failed')
        }
      }
      return { outcomes, stored: sessionStorage.getItem('nembrel-launch-token') }
    }, app.origin)
    expect(fromPage).toEqual({ outcomes: Array(5).fill('failed'), stored: null })

    // Whatever the browser sent the other service, replayed from outside the browser, runs nothing.
    expect(seen.length).toBeGreaterThan(0)
    for (const headers of seen) {
      const replayed: Record<string, string> = { ...json }
      if (headers.cookie) replayed.Cookie = headers.cookie
      for (const path of ['/ipc/db_health', '/events/ticket']) {
        const response = await rawRequest(app.port, 'POST', path, replayed, '{}')
        expect(response.status, `${path} with ${JSON.stringify(replayed)}`).toBe(401)
      }
      expect(JSON.stringify(headers)).not.toContain(app.token)
    }
    await visit.close()
  } finally {
    await new Promise((resolve) => other.close(resolve))
  }

  // The app's own page still works: its token stayed with its origin.
  await page.reload()
  await expect(page.locator('.sidebar')).toContainText('La mia linea di ricerca')
})

test('a foreign Origin or Host gets 403 even with the token', async ({ app }) => {
  const token = tokenHeader(app.token)
  const cases: Array<Record<string, string>> = [
    { Origin: 'http://evil.example' },
    { Origin: `http://127.0.0.1:${app.port + 1}` },
    { Origin: 'null' },
    { Host: `evil.example:${app.port}` },
    { Host: `127.0.0.1:${app.port + 1}` },
  ]
  for (const headers of cases) {
    const response = await rawRequest(app.port, 'POST', '/ipc/db_health', { ...json, ...token, ...headers }, '{}')
    expect(response.status, JSON.stringify(headers)).toBe(403)
  }
  // The same call from the page's own origin goes through.
  const own = await rawRequest(
    app.port, 'POST', '/ipc/db_health', { ...json, ...token, Origin: app.origin }, '{}')
  expect(own.status).toBe(200)
  expect(JSON.parse(own.body)).toMatchObject({ ok: true })
})

test('a malformed body or an unknown command is answered as a failed command', async ({ app }) => {
  const headers = { ...json, ...tokenHeader(app.token), Origin: app.origin }
  for (const [path, body] of [
    ['/ipc/db_health', '{not json'],
    ['/ipc/no_such_command', '{}'],
    ['/ipc/project_create', '{"input": 3}'],
  ]) {
    const response = await rawRequest(app.port, 'POST', path, headers, body)
    const answer = JSON.parse(response.body)
    expect(answer.ok, `${path} ${body}`).toBe(false)
    expect(typeof answer.error).toBe('string')
  }
  // The back end is still serving afterwards.
  const health = await rawRequest(app.port, 'POST', '/ipc/db_health', headers, '{}')
  expect(JSON.parse(health.body)).toMatchObject({ ok: true })
})
