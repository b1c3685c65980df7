// The tests' local HTTP(S) service (tests/support/http_stub.py) for the
// end-to-end suites: started inside a sandbox, which ends it by pid. The
// HTTPS form has a certificate made for the run, which is its own CA.

import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { completeLines, waitFor } from './webdriver.mjs';

const SCRIPT = new URL('../support/http_stub.py', import.meta.url).pathname;

export async function startHttpStub(box, { tls = true } = {}) {
  const dir = join(box.root, `http-stub-${Date.now()}`);
  mkdirSync(dir, { recursive: true });
  if (tls)
    execFileSync('openssl', [
      'req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '1', '-subj', '/CN=127.0.0.1',
      '-addext', 'subjectAltName=IP:127.0.0.1', '-keyout', join(dir, 'key.pem'), '-out', join(dir, 'cert.pem'),
    ], { stdio: 'ignore' });
  const respond = (status, body = '{}', delay = 0) =>
    writeFileSync(join(dir, 'response.json'), JSON.stringify({ status, body, delay }));
  respond(200);
  const child = box.spawn('python3', [SCRIPT, dir, tls ? 'tls' : 'plain']);
  const port = await waitFor('the HTTP stub', async () => Number(child.output.split('\n')[0]) || null);
  return {
    url: `${tls ? 'https' : 'http'}://127.0.0.1:${port}`,
    ca: join(dir, 'cert.pem'),
    respond,
    /** GETs of `path` answer the file's bytes from now on. */
    serveFile(path, bytes) {
      const target = join(dir, 'files', path.replace(/^\/+/, ''));
      mkdirSync(join(target, '..'), { recursive: true });
      writeFileSync(target, bytes);
    },
    /** Every request so far: {method, path, headers: [[name, value]], body (text)}. */
    requests() {
      return completeLines(join(dir, 'requests.jsonl'))
        .filter(Boolean)
        .map((line) => {
          const r = JSON.parse(line);
          return { ...r, body: Buffer.from(r.body64, 'base64').toString('utf8') };
        });
    },
  };
}
