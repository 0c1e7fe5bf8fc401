// Browser mode listens on 127.0.0.1 but any web page the user visits can reach it: every request
// needs the launch token (or the cookie it is traded for), and Host and Origin must name the
// listening address.
import { expect, test } from '../support/fixtures'
import { rawRequest, sessionCookie } from '../support/raw_http'

const json = { 'Content-Type': 'application/json' }

test('the token is traded for a strict HttpOnly cookie and a redirect to the page', async ({ app }) => {
  const response = await rawRequest(app.port, 'GET', `/?token=${app.token}`)
  expect(response.status).toBe(302)
  expect(response.headers.location).toMatch(/index\.html$/)
  const cookie = response.headers['set-cookie']?.[0] ?? ''
  expect(cookie).toMatch(/HttpOnly/i)
  expect(cookie).toMatch(/SameSite=Strict/i)
  expect(response.headers['content-security-policy']).toContain("script-src 'self'")
})

test('requests without the token or cookie get 401', async ({ app }) => {
  const cases: Array<[string, string, Record<string, string>]> = [
    ['GET', '/', {}],
    ['GET', '/index.html', {}],
    ['GET', '/?token=0000', {}],
    ['GET', '/events', {}],
    ['POST', '/ipc/db_health', json],
    ['POST', '/ipc/db_health', { ...json, Cookie: `nembrel_token_${app.port}=0000` }],
  ]
  for (const [method, path, headers] of cases) {
    const response = await rawRequest(app.port, method, path, headers, method === 'POST' ? '{}' : undefined)
    expect(response.status, `${method} ${path} ${JSON.stringify(headers)}`).toBe(401)
  }
})

test('a foreign Origin or Host gets 403 even with the cookie', async ({ app }) => {
  const cookie = await sessionCookie(app.port, app.token)
  const cases: Array<Record<string, string>> = [
    { Origin: 'http://evil.example' },
    { Origin: `http://127.0.0.1:${app.port + 1}` },
    { Origin: 'null' },
    { Host: `evil.example:${app.port}` },
    { Host: `127.0.0.1:${app.port + 1}` },
  ]
  for (const headers of cases) {
    const response = await rawRequest(app.port, 'POST', '/ipc/db_health', { ...json, Cookie: cookie, ...headers }, '{}')
    expect(response.status, JSON.stringify(headers)).toBe(403)
  }
  // The same call from the page's own origin goes through.
  const own = await rawRequest(
    app.port, 'POST', '/ipc/db_health', { ...json, Cookie: cookie, Origin: app.origin }, '{}')
  expect(own.status).toBe(200)
  expect(JSON.parse(own.body)).toMatchObject({ ok: true })
})

test('a malformed body or an unknown command is answered as a failed command', async ({ app }) => {
  const cookie = await sessionCookie(app.port, app.token)
  const headers = { ...json, Cookie: cookie, Origin: app.origin }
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
