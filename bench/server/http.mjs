// HTTP helpers shared by the server benchmarks.
import http from 'node:http';
import { performance } from 'node:perf_hooks';

// A JSON request over `agent`; resolves with the body text, rejects on a status of 300 or more.
export function requester(agent) {
  return (base, method, urlPath, token, body) =>
    new Promise((resolve, reject) => {
      const data = body === undefined ? undefined : JSON.stringify(body);
      const req = http.request(
        base + urlPath,
        {
          method,
          agent,
          headers: {
            'content-type': 'application/json',
            ...(token ? { authorization: `Bearer ${token}` } : {}),
            ...(data ? { 'content-length': Buffer.byteLength(data) } : {}),
          },
        },
        (res) => {
          const chunks = [];
          res.on('data', (c) => chunks.push(c));
          res.on('end', () => {
            const text = Buffer.concat(chunks).toString();
            if (res.statusCode >= 300) return reject(new Error(`${method} ${urlPath}: ${res.statusCode} ${text}`));
            resolve(text);
          });
        },
      );
      req.on('error', reject);
      req.end(data);
    });
}

// GET requests per second with `concurrency` requests in flight for `seconds`, after a short
// warm-up so that every server is measured with hot code paths.
export async function measureThroughput(request, base, urlPath, token, { seconds, concurrency }) {
  let count = 0;
  let stop = false;
  const worker = async () => {
    while (!stop) {
      await request(base, 'GET', urlPath, token);
      count += 1;
    }
  };
  const warm = performance.now() + 500;
  while (performance.now() < warm) await request(base, 'GET', urlPath, token);
  const started = performance.now();
  const workers = Array.from({ length: concurrency }, worker);
  await new Promise((r) => setTimeout(r, seconds * 1000));
  stop = true;
  await Promise.all(workers);
  return count / ((performance.now() - started) / 1000);
}
