// Plain HTTP requests with full control over Host, Origin, Cookie and the token header (a browser or fetch would
// set some of them itself), for checking what browser mode refuses.
import http from 'node:http'

export interface RawResponse {
  status: number
  headers: http.IncomingHttpHeaders
  body: string
}

export function rawRequest(
  port: number,
  method: string,
  path: string,
  headers: Record<string, string> = {},
  body?: string,
): Promise<RawResponse> {
  return new Promise((resolve, reject) => {
    const request = http.request(
      { host: '127.0.0.1', port, method, path, headers: { Host: `127.0.0.1:${port}`, ...headers } },
      (response) => {
        let text = ''
        response.setEncoding('utf8')
        response.on('data', (chunk: string) => (text += chunk))
        // An event stream never ends by itself: its status and headers are enough.
        if (String(response.headers['content-type']).startsWith('text/event-stream')) {
          response.destroy()
          resolve({ status: response.statusCode ?? 0, headers: response.headers, body: '' })
          return
        }
        response.on('end', () => resolve({ status: response.statusCode ?? 0, headers: response.headers, body: text }))
      },
    )
    request.on('error', reject)
    request.setTimeout(10_000, () => request.destroy(new Error(`${method} ${path}: no answer`)))
    if (body !== undefined) request.write(body)
    request.end()
  })
}

/** The header the page sends its launch token in. */
export function tokenHeader(token: string): Record<string, string> {
  return { 'X-Nembrel-Token': token }
}
