// Each failure answer of the service, met when a sign-in starts: nothing is written, and the
// record names the failure exactly.
import { execFileSync, spawn } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { describe } from 'node:test';
import { usePlatform, secretScan, line, assert, test, T } from './suite.js';
import { makeAuthority } from '../lib/authority.js';

const ctx = usePlatform();
let n = 0;

// A start that must fail: the record, exit 1, empty stderr, no config.json, no attempt.
async function failingStart(answer, status, { retry, env } = {}) {
  const c = ctx.caller({ project: `fail-${n++}` });
  if (answer) ctx.platform.service.script.push('start', answer);
  const r = await c.run(['-storage', 'file'], { env });
  assert.equal(r.stderr, '');
  const expected = { status, environment: 'test', retry_after: typeof retry === 'function' ? retry() : retry };
  if (Array.isArray(retry)) {
    const got = JSON.parse(r.stdout).retry_after;
    assert.ok(got >= retry[0] && got <= retry[1], `retry_after ${got} within [${retry}]`);
    expected.retry_after = got;
  }
  assert.equal(r.stdout, line(expected));
  assert.equal(r.code, 1);
  assert.deepEqual(Object.keys(c.home.tree()), ['config.lock'], 'nothing is written');
  return c;
}

// A valid start answer of the service, changed by f.
const startWith = (f) => (sctx) => {
  const a = sctx.service.start(sctx);
  return f(a);
};

describe('HTTP statuses of the service', { timeout: 60_000 }, () => {
  const cases = [
    ['401', { status: 401, body: { error: 'who' } }, 'unauthorized'],
    ['401 with a body far beyond the limit', { status: 401, body: 'x'.repeat(1 << 20) }, 'unauthorized'],
    ['403', { status: 403 }, 'forbidden'],
    ['500', { status: 500 }, 'unavailable'],
    ['502', { status: 502, body: '<html>bad gateway</html>' }, 'unavailable'],
    ['599', { status: 599 }, 'unavailable'],
    ['201 with a valid body', startWith((a) => ({ ...a, status: 201 })), 'invalid_response'],
    ['204', { status: 204 }, 'invalid_response'],
    ['302 with a Location', { status: 302, headers: { Location: `https://${T}/api/auth/start/v0` } }, 'invalid_response'],
    ['307 with a Location', { status: 307, headers: { Location: `https://${T}/api/auth/start/v1` } }, 'invalid_response'],
    ['400', { status: 400 }, 'invalid_response'],
    ['404', { status: 404 }, 'invalid_response'],
    ['499', { status: 499 }, 'invalid_response'],
  ];
  for (const [name, answer, status] of cases) {
    test(name, async () => {
      const before = ctx.platform.service.requests.length;
      await failingStart(answer, status);
      assert.equal(ctx.platform.service.requests.length, before + 1, 'exactly one request, no redirect followed');
    });
  }

  test('a 401 whose body breaks off is unavailable', async () => {
    await failingStart(
      {
        raw: (res) => {
          res.writeHead(401, { 'Content-Length': '1000' });
          res.write('x'.repeat(10));
          setTimeout(() => res.socket.destroy(), 50);
        },
      },
      'unavailable',
    );
  });
});

describe('Retry-After of a 429', { timeout: 60_000 }, () => {
  const ahead = (format) => {
    const target = Math.floor(Date.now() / 1000) + 101;
    const d = new Date(target * 1000);
    const days = ['Sunday', 'Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday'];
    const mon = d.toUTCString().slice(8, 11);
    const hms = d.toISOString().slice(11, 19);
    const text = {
      imf: d.toUTCString(),
      rfc850: `${days[d.getUTCDay()]}, ${String(d.getUTCDate()).padStart(2, '0')}-${mon}-${String(d.getUTCFullYear()).slice(2)} ${hms} GMT`,
      asctime: `${days[d.getUTCDay()].slice(0, 3)} ${mon} ${String(d.getUTCDate()).padStart(2, ' ')} ${hms} ${d.getUTCFullYear()}`,
    }[format];
    return { text, target };
  };
  const cases = [
    ['no header', undefined, 3],
    ['120', '120', 120],
    ['2', '2', 3],
    ['0', '0', 3],
    ['-5', '-5', 3],
    ['+10', '+10', 10],
    ['an inner space', '1 0', 3],
    ['a fraction', '10.5', 3],
    ['twenty nines', '9'.repeat(20), 9223372036854775807n],
    ['words', 'soon', 3],
    ['a date in the past', 'Sun, 06 Nov 1994 08:49:37 GMT', 3],
    ['an IMF-fixdate ahead', 'imf'],
    ['an RFC 850 date ahead', 'rfc850'],
    ['an asctime date ahead', 'asctime'],
  ];
  for (const [name, value, expected] of cases) {
    test(name, async () => {
      const dated = ['imf', 'rfc850', 'asctime'].includes(value);
      const { text, target } = dated ? ahead(value) : { text: value };
      const t0 = Date.now() / 1000;
      const headers = text === undefined ? {} : { 'Retry-After': text };
      const c = ctx.caller({ project: `retry-${n++}` });
      ctx.platform.service.script.push('start', { status: 429, headers });
      const r = await c.run(['-storage', 'file']);
      const t1 = Date.now() / 1000;
      assert.equal(r.stderr, '');
      assert.equal(r.code, 1);
      if (typeof expected === 'bigint') {
        assert.equal(r.stdout, `{"status":"rate_limited","environment":"test","retry_after":${expected}}\n`);
      } else if (dated) {
        // The whole seconds from the run's now to the moment, plus one.
        const got = JSON.parse(r.stdout).retry_after;
        const lo = Math.trunc(target - t1) + 1;
        const hi = Math.trunc(target - t0) + 1;
        assert.ok(got >= lo && got <= hi, `${text}: ${got} within [${lo}, ${hi}]`);
        assert.equal(r.stdout, line({ status: 'rate_limited', environment: 'test', retry_after: got }));
      } else {
        assert.equal(r.stdout, line({ status: 'rate_limited', environment: 'test', retry_after: expected }));
      }
      assert.deepEqual(Object.keys(c.home.tree()), ['config.lock']);
    });
  }
});

describe('bodies of a 200 start answer', { timeout: 60_000 }, () => {
  const padded = (size) =>
    startWith((a) => {
      const text = JSON.stringify(a.body);
      return { body: text + ' '.repeat(size - Buffer.byteLength(text)), headers: { 'Content-Type': 'application/json' } };
    });
  const now = () => Math.floor(Date.now() / 1000);
  const fields = (f) => startWith((a) => ({ body: { data: f(a.body.data) } }));
  const cases = [
    ['65,537 bytes of valid JSON', padded(65537), 'invalid_response'],
    ['a megabyte of valid JSON', padded(1 << 20), 'invalid_response'],
    ['an empty body', { status: 200, body: '' }, 'invalid_response'],
    ['a body that is no JSON', { status: 200, body: '<html>hello</html>' }, 'invalid_response'],
    ['trailing text after the JSON', startWith((a) => ({ body: JSON.stringify(a.body) + 'x' })), 'invalid_response'],
    ['an answer without the envelope', startWith((a) => ({ body: a.body.data })), 'invalid_response'],
    ['an interval with a fraction', fields((d) => ({ ...d, interval: 1.5 })), 'invalid_response'],
    ['an expiry in quotes', fields((d) => ({ ...d, expires_at: String(d.expires_at) })), 'invalid_response'],
    ['an expiry of zero', fields((d) => ({ ...d, expires_at: 0 })), 'invalid_response'],
    ['an expiry equal to now', fields((d) => ({ ...d, expires_at: now() })), 'invalid_response'],
    ['an expiry 631 seconds ahead', fields((d) => ({ ...d, expires_at: now() + 631 + 1 })), 'invalid_response'],
    ['no expiry', fields(({ expires_at, ...d }) => d), 'invalid_response'],
    ['a state of another session', fields((d) => ({ ...d, state: `${'A'.repeat(42)}E.${d.state.split('.')[1]}` })), 'invalid_response'],
    ['a state without a dot', fields((d) => ({ ...d, state: d.session_id })), 'invalid_response'],
    ['a session id that is no Identifier', fields((d) => ({ ...d, session_id: 'abc', state: `abc.${d.state.split('.')[1]}` })), 'invalid_response'],
  ];
  for (const [name, answer, status] of cases) {
    test(name, async () => {
      await failingStart(answer, status);
    });
  }

  const good = [
    ['exactly 65,536 bytes', padded(65536)],
    ['member names in other letter case and unknown members', fields((d) => ({ Session_ID: d.session_id, STATE: d.state, expires_at: d.expires_at, interval: 3, extra: [1] }))],
    ['an expiry 630 seconds ahead', fields((d) => ({ ...d, expires_at: now() + 630 }))],
  ];
  for (const [name, answer] of good) {
    test(`accepted: ${name}`, async () => {
      const c = ctx.caller({ project: `good-${n++}` });
      ctx.platform.service.script.push('start', answer);
      const r = await c.run(['-storage', 'file']);
      assert.equal(r.stderr, '');
      const out = JSON.parse(r.stdout);
      assert.equal(out.status, 'pending', r.stdout);
      assert.equal(out.expires_at, c.attempt().entry.expires_at);
    });
  }
});

describe('transport failures', { timeout: 60_000 }, () => {
  test('a proxy that is not there is unavailable', async () => {
    await failingStart(undefined, 'unavailable', { env: { HTTPS_PROXY: 'http://127.0.0.1:9' } });
  });

  test('a certificate of an authority the command does not trust is unavailable', async () => {
    const other = makeAuthority([]);
    try {
      const before = ctx.platform.service.requests.length;
      await failingStart(undefined, 'unavailable', { env: { SSL_CERT_FILE: other.caFile } });
      assert.equal(ctx.platform.service.requests.length, before, 'no request reached the service');
    } finally {
      other.remove();
    }
  });
});

// The authorities to trust are read as regular files, without waiting: a FIFO or a device that
// SSL_CERT_FILE (or OPENSSL_CONF) names fails the request at once, before any of it is sent, and
// the run ends (so its lock is free again) instead of waiting while it holds the lock; in
// SSL_CERT_DIR such an entry is never opened and holds no authority. Links to regular files are
// followed, as to a bundle linked from /etc/ssl/certs.
describe('certificate authorities named by SSL_CERT_FILE and SSL_CERT_DIR, and OPENSSL_CONF', { timeout: 60_000 }, () => {
  const authority = () => ctx.platform.authority.caFile;
  // The name OpenSSL's directory lookup gives the authority's certificate.
  const hashed = () => `${execFileSync('openssl', ['x509', '-hash', '-noout', '-in', authority()], { encoding: 'utf8' }).trim()}.0`;
  const fifo = (p) => execFileSync('mkfifo', ['-m', '600', p]);
  const cases = [
    ['SSL_CERT_FILE is a FIFO', (dir) => (fifo(path.join(dir, 'ca.pem')), { SSL_CERT_FILE: path.join(dir, 'ca.pem') }), 'unavailable'],
    ['SSL_CERT_FILE is an endless device', () => ({ SSL_CERT_FILE: '/dev/zero' }), 'unavailable'],
    ['SSL_CERT_DIR holds a FIFO under the authority\'s name', (dir) => (fifo(path.join(dir, hashed())), { SSL_CERT_FILE: undefined, SSL_CERT_DIR: dir }), 'unavailable'],
    ['SSL_CERT_FILE is a link to the authority', (dir) => (symlinkSync(authority(), path.join(dir, 'ca.pem')), { SSL_CERT_FILE: path.join(dir, 'ca.pem') }), 'pending'],
    ['SSL_CERT_DIR links the authority under its name', (dir) => (symlinkSync(authority(), path.join(dir, hashed())), { SSL_CERT_FILE: undefined, SSL_CERT_DIR: dir }), 'pending'],
    // A list, as OpenSSL reads it: the authority in the second directory, an empty entry, and a
    // directory that is not there.
    ['SSL_CERT_DIR lists directories', (dir) => {
      mkdirSync(path.join(dir, 'empty'));
      mkdirSync(path.join(dir, 'authorities'));
      copyFileSync(authority(), path.join(dir, 'authorities', hashed()));
      return { SSL_CERT_FILE: undefined, SSL_CERT_DIR: `${path.join(dir, 'empty')}::${path.join(dir, 'missing')}:${path.join(dir, 'authorities')}` };
    }, 'pending'],
    // Entries of the list that are no directory hold no authority, as OpenSSL reads them: none of
    // them is opened, the FIFO least of all.
    ['SSL_CERT_DIR lists a file, a FIFO and links to them before the authority\'s directory', (dir) => {
      writeFileSync(path.join(dir, 'file'), 'no certificate');
      fifo(path.join(dir, 'fifo'));
      symlinkSync(path.join(dir, 'file'), path.join(dir, 'file-link'));
      symlinkSync(path.join(dir, 'fifo'), path.join(dir, 'fifo-link'));
      mkdirSync(path.join(dir, 'authorities'));
      copyFileSync(authority(), path.join(dir, 'authorities', hashed()));
      const list = ['file', 'fifo', 'file-link', 'fifo-link', 'authorities'].map((n) => path.join(dir, n)).join(':');
      return { SSL_CERT_FILE: undefined, SSL_CERT_DIR: list };
    }, 'pending'],
    // Names of other authorities that lead to nothing or to no regular file hold none either.
    ['SSL_CERT_DIR holds a dangling link and a FIFO under other names beside the authority', (dir) => {
      symlinkSync(path.join(dir, 'nonexistent'), path.join(dir, 'deadbeef.0'));
      fifo(path.join(dir, '0badcafe.0'));
      copyFileSync(authority(), path.join(dir, hashed()));
      return { SSL_CERT_FILE: undefined, SSL_CERT_DIR: dir };
    }, 'pending'],
    // OpenSSL's configuration is taken at the run's first request or hash; the command reads it.
    ['OPENSSL_CONF allows no cipher the service speaks', (dir) => {
      writeFileSync(path.join(dir, 'openssl.cnf'), 'openssl_conf = init\n[init]\nssl_conf = ssl\n[ssl]\nsystem_default = tls\n[tls]\nCipherString = aNULL\nCiphersuites = TLS_AES_128_CCM_8_SHA256\n');
      return { OPENSSL_CONF: path.join(dir, 'openssl.cnf') };
    }, 'unavailable'],
    ['OPENSSL_CONF is a FIFO', (dir) => (fifo(path.join(dir, 'openssl.cnf')), { OPENSSL_CONF: path.join(dir, 'openssl.cnf') }), 'unavailable'],
    ['OPENSSL_CONF names a regular file', (dir) => (writeFileSync(path.join(dir, 'openssl.cnf'), ''), { OPENSSL_CONF: path.join(dir, 'openssl.cnf') }), 'pending'],
  ];
  for (const [name, place, status] of cases) {
    test(`${name}: ${status}`, async () => {
      const dir = mkdtempSync(path.join(os.tmpdir(), 'corvendale-authorities-'));
      try {
        const env = place(dir);
        if (status === 'unavailable') {
          const before = ctx.platform.service.requests.length;
          const c = await failingStart(undefined, status, { env });
          assert.equal(ctx.platform.service.requests.length, before, 'no request reached the service');
          await c.expect([], { status: 'unconfigured', environment: 'test' }, { env });
        } else {
          const c = ctx.caller({ project: `authorities-${n++}` });
          const r = await c.run(['-storage', 'file'], { env });
          assert.equal(r.stderr, '');
          assert.equal(JSON.parse(r.stdout).status, status, r.stdout);
        }
      } finally {
        rmSync(dir, { recursive: true, force: true });
      }
    });
  }

  // A regular file whose read never ends, as on a network or FUSE mount that stops answering: a
  // FUSE mount (tests/e2e/helpers/stalled_mount.c) that answers everything but the read. The
  // command gives the read up within its bound and the run ends, instead of waiting with the lock
  // held; mounting needs root, elsewhere the case is skipped.
  test('OPENSSL_CONF is a regular file whose read never ends: unavailable', async (t) => {
    const dir = mkdtempSync(path.join(os.tmpdir(), 'corvendale-stalled-'));
    const mount = spawn(process.env.CORVENDALE_STALLED_MOUNT ?? 'stalled_mount', [dir], { stdio: ['pipe', 'pipe', 'pipe'] });
    const ended = new Promise((resolve) => mount.on('close', resolve));
    let said = '';
    mount.stderr.setEncoding('utf8').on('data', (d) => (said += d));
    const mounted = await new Promise((resolve) => {
      mount.stdout.setEncoding('utf8').on('data', (d) => d.includes('mounted') && resolve(true));
      mount.on('close', () => resolve(false));
      mount.on('error', () => resolve(false));
    });
    try {
      if (!mounted) {
        t.skip(`no FUSE mount can be made here: ${said.trim() || 'stalled_mount did not start'}`);
        return;
      }
      const env = { OPENSSL_CONF: path.join(dir, 'stalled.cnf') };
      const before = ctx.platform.service.requests.length;
      const c = await failingStart(undefined, 'unavailable', { env });
      assert.equal(ctx.platform.service.requests.length, before, 'no request reached the service');
      assert.match(c.traceText(), /stalled\.cnf: not read within 2000 ms/);
      await c.expect([], { status: 'unconfigured', environment: 'test' }, { env });
    } finally {
      mount.stdin.end();
      await ended;
      rmSync(dir, { recursive: true, force: true });
    }
  });
});

secretScan(ctx);
