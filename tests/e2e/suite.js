// What every black-box case needs: the platform per test file, a caller bound to one home,
// the exact record a run must print, and the checks of the state directory and the secret scan.
import assert from 'node:assert/strict';
import { after, before, test as nodeTest } from 'node:test';
import { existsSync, lstatSync, readFileSync } from 'node:fs';
import { LocalPlatform } from '../lib/platform.js';
import { byHost } from '../lib/environments.js';
import { s256, unixNow } from '../lib/http-util.js';
import { Home, run, captured, keyringGet, recordFile, exitFor, testHost, traceEveryRun, traceTexts, traceFileOf, skipReason } from '../lib/harness.js';
import { mode as windowsMode, ownerOnly } from '../lib/windows.js';
import { schemaProblems } from '../lib/record-schema.js';

// A case of the suite; one that cannot hold for the command under test (the Windows command,
// under Wine or on Windows) is skipped by name, with the reason.
export function test(name, ...rest) {
  const reason = skipReason(name);
  if (reason === undefined) return nodeTest(name, ...rest);
  return nodeTest(name, { skip: reason }, rest.at(-1));
}

export const T = testHost;
export const P = 'app.corvendale.example';
export const EU = 'app.eu.corvendale.example';

// The result record's members in their order; empty ones are left out.
const order = ['cleanup_pending', 'status', 'environment', 'connection', 'storage', 'default_storage', 'url', 'expires_at', 'retry_after', 'version', 'access_token'];
export function line(record) {
  const o = {};
  for (const k of order) if (record[k] !== undefined && record[k] !== '' && record[k] !== 0 && record[k] !== false) o[k] = record[k];
  for (const k of Object.keys(record)) if (!order.includes(k)) throw new Error(`unknown member ${k}`);
  return `${JSON.stringify(o)}\n`;
}

// Query encoding of the authorization URL: keys sorted by bytes, every byte but ALPHA DIGIT
// - . _ ~ percent-encoded in upper case, a space as "+".
export function queryEncode(members) {
  const esc = (s) =>
    [...Buffer.from(s, 'utf8')]
      .map((b) => {
        const c = String.fromCharCode(b);
        if (/[A-Za-z0-9\-._~]/.test(c)) return c;
        if (c === ' ') return '+';
        return `%${b.toString(16).toUpperCase().padStart(2, '0')}`;
      })
      .join('');
  return Object.keys(members)
    .sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)))
    .map((k) => `${esc(k)}=${esc(members[k])}`)
    .join('&');
}

// The authorization URL the command must print for an attempt of the host's environment row.
export function expectedUrl(host, { state, verifier }) {
  const env = byHost(host);
  return `${env.authServer}/authorize?${queryEncode({
    client_id: env.clientId,
    response_type: 'code',
    redirect_uri: env.redirectUri,
    scope: 'login:email',
    force_confirm: 'yes',
    state,
    code_challenge: s256(verifier),
    code_challenge_method: 'S256',
  })}`;
}

// Starts one platform for the test file and, as its last test, scans every captured output for
// the secrets the platform saw and the secrets read back from the state directories.
export function usePlatform(options) {
  const ctx = { secrets: new Set(), homes: [], configs: [] };
  // Every run of the suite keeps a trace, so that the scan reads what each scenario traced.
  traceEveryRun();
  let ready;
  ctx.ready = new Promise((r) => (ready = r));
  before(async () => {
    ctx.platform = await LocalPlatform.start(options);
    ready();
  });
  after(async () => {
    for (const h of ctx.homes) h.remove();
    await ctx.platform?.stop();
  });
  ctx.caller = (opts) => {
    const c = new Caller(ctx, opts);
    ctx.homes.push(c.home);
    return c;
  };
  return ctx;
}

// A record as a failure message may show it: the token of -token left out.
const withoutToken = (text) => text.replace(/,"access_token":"[^"]*"/, ',"access_token":(not shown)');

// The records every run of the file printed, each checked against the record's schema
// (docs/record.schema.json), as the last test of a file or before its secret scan.
export function recordScan() {
  test('every record printed holds to the record schema', { timeout: 10_000 }, () => {
    let records = 0;
    const wrong = [];
    for (const { args, stdout, record } of captured) {
      if (record === undefined) continue; // no single line of JSON: the case itself says so
      records++;
      const problems = schemaProblems(record);
      if (problems.length > 0) wrong.push(`${args.join(' ')}: ${withoutToken(stdout.slice(0, -1))}: ${problems.slice(0, 4).join('; ')}`);
    }
    assert.ok(records > 0, 'no run printed a record');
    assert.deepEqual(wrong, []);
  });
}

// The secret scan, as the last test of a file, after the schema's check of every record.
export function secretScan(ctx) {
  recordScan();
  test('no verifier, proof, code or token appears in any output', { timeout: 10_000 }, () => {
    const all = new Set([...ctx.secrets, ...ctx.platform.secrets]);
    assert.ok(all.size > 0, 'the scan knows no secret');
    for (const { args, stdout, stderr } of captured) {
      // -token prints the connection's token, in its own member and nowhere else.
      const shown = args.includes('-token') ? stdout.replace(/,"access_token":"[^"]*"\}\n$/, '}\n') : stdout;
      for (const s of all) {
        assert.ok(!shown.includes(s) && !stderr.includes(s), `a secret appeared in the output of ${args.join(' ')}`);
      }
    }
    // The traces say what each run did, never with a secret, a query or a bearer token.
    const traces = traceTexts();
    assert.ok(traces.some((t) => t.text.includes(' record: ')), 'the runs left traces');
    for (const { file, text } of traces) {
      for (const s of all) assert.ok(!text.includes(s), `a secret appeared in the trace ${file}`);
      assert.ok(!/Bearer|access_token|code_challenge=|state=/.test(text), `a request's secret part appeared in the trace ${file}`);
    }
    // config.json names records, never holds what is in them.
    assert.ok(ctx.configs.length > 0);
    for (const text of ctx.configs) {
      for (const s of all) assert.ok(!text.includes(s), 'a secret appeared in config.json');
    }
  });
}

// One caller (a project on one user's machine): a fresh home, default project and host, and
// variables that every run of the caller gets.
export class Caller {
  constructor(ctx, { project = 'proj', host = T, env = {} } = {}) {
    this.ctx = ctx;
    this.home = new Home();
    this.project = project;
    this.host = host;
    this.env = env;
  }

  get platform() {
    return this.ctx.platform;
  }

  // Runs the command with the given flags (-host and -project added unless given).
  // launcher, cwd and binary go to the harness's run as they are.
  async run(flags = [], { env = {}, host = this.host, project = this.project, raw = false, launcher, cwd, binary } = {}) {
    const args = raw ? flags : ['-host', host, '-project', project, ...flags];
    const r = await run(args, { home: this.home, platform: this.platform, env: { ...this.env, ...env }, launcher, cwd, binary });
    this.harvest();
    return r;
  }

  // Asserts the run printed exactly this record on one line, exited so, said nothing on stderr.
  async expect(flags, record, { code, ...opts } = {}) {
    return this.check(await this.run(flags, opts), record, code);
  }

  // Asserts a finished run printed exactly this record, exited so, said nothing on stderr.
  check(r, record, code) {
    assert.equal(r.stderr, '', 'nothing on standard error');
    assert.equal(r.stdout, typeof record === 'string' ? record : line(record));
    assert.equal(r.code, code ?? exitFor(JSON.parse(r.stdout).status), 'exit status');
    return r.stdout === '' ? undefined : JSON.parse(r.stdout);
  }

  // What the runs of this caller traced.
  traceText() {
    return existsSync(traceFileOf(this.home)) ? readFileSync(traceFileOf(this.home), 'utf8') : '';
  }

  config() {
    return existsSync(this.home.file('config.json')) ? this.home.config() : undefined;
  }

  // The stored bytes of a record in either storage, or undefined.
  record(kind, id, storage) {
    if (storage === 'keyring') return keyringGet(kind, id);
    const f = recordFile(this.home.state, kind, id);
    return existsSync(f) ? readFileSync(f, 'utf8') : undefined;
  }

  // The project's pending attempt entry and its decoded record.
  attempt(env = byHost(this.host).environment) {
    const q = this.config()?.pending?.[this.project]?.[env];
    if (!q) return undefined;
    const bytes = this.record('attempts', q.id, q.storage);
    return { entry: q, bytes, value: bytes && JSON.parse(bytes) };
  }

  // Remembers every secret the state directory holds, for the scan.
  harvest() {
    let cfg;
    try {
      cfg = this.config();
      if (cfg) this.ctx.configs.push(this.home.configBytes());
    } catch {
      return; // a configuration a case spoiled on purpose
    }
    if (!cfg) return;
    for (const m of Object.values(cfg.pending ?? {}))
      for (const q of Object.values(m ?? {})) {
        const b = this.record('attempts', q.id, q.storage);
        if (b) {
          const a = JSON.parse(b);
          this.ctx.secrets.add(a.verifier);
          this.ctx.secrets.add(a.proof);
        }
      }
    for (const [id, c] of Object.entries(cfg.connections ?? {})) {
      const b = this.record('connections', id, c.storage);
      if (b) this.ctx.secrets.add(JSON.parse(b).access_token);
    }
  }

  // Every directory 0700 and every file 0600, all owned by this user; no temporary files.
  assertOwnerOnly() {
    const tree = this.home.tree();
    assert.ok(tree, 'the state directory exists');
    const uid = process.getuid?.();
    for (const [rel, e] of Object.entries({ '.': { type: 'dir', ...statOf(this.home.state) }, ...tree })) {
      if (windowsMode) {
        assert.ok(ownerOnly(rel === '.' ? this.home.state : this.home.file(...rel.split('/'))), `${rel} is owner-only`);
      } else {
        assert.equal(e.uid, uid, `${rel} belongs to the user`);
        assert.equal(e.mode, e.type === 'dir' ? 0o700 : 0o600, `${rel} is owner-only`);
      }
      assert.ok(e.type === 'dir' || e.type === 'file', `${rel} is a plain file or directory`);
      assert.ok(rel === '.' || !rel.split('/').pop().startsWith('.'), `${rel} is no temporary file`);
    }
    assert.equal(tree['config.lock']?.size, 0, 'config.lock exists and is never written');
  }
}

function statOf(p) {
  const st = lstatSync(p);
  return { mode: st.mode & 0o7777, uid: st.uid };
}

export { exitFor };

// The sign-in's first run: starts an attempt and checks the pending record against what the
// service and the stored attempt say. Returns { session, attempt, url, record }.
export async function startSignIn(c, storage, { flags = [], previous = '' } = {}) {
  const before = c.platform.service.opened.length;
  const r = await c.run(['-storage', storage, ...flags]);
  assert.equal(r.stderr, '');
  const out = JSON.parse(r.stdout);
  // A run that opened none says why in its trace (a request that failed on the way names the
  // transport's error there), which the message carries.
  const lastTraceLines = () => {
    try {
      return readFileSync(traceFileOf(c.home), 'utf8').trim().split('\n').slice(-2).join('\n');
    } catch {
      return '(no trace)';
    }
  };
  if (c.platform.service.opened.length !== before + 1) {
    assert.fail(`one session opened; the run printed ${r.stdout.trim()}; its trace ends:\n${lastTraceLines()}`);
  }
  const session = c.platform.service.opened.at(-1);
  const a = c.attempt();
  assert.ok(a, 'the pending entry is stored');
  const env = byHost(c.host);
  const expected = {
    status: 'pending',
    environment: env.environment,
    storage,
    url: expectedUrl(a.value.host, { state: session.state, verifier: a.value.verifier }),
    expires_at: session.expiresAt,
    retry_after: 3,
  };
  assert.equal(r.stdout, line(expected));
  assert.equal(r.code, 0);
  assert.deepEqual(Object.keys(a.value), ['host', 'session_id', 'state', 'verifier', 'proof', 'previous']);
  assert.equal(
    a.bytes,
    JSON.stringify({ host: c.host, session_id: session.id, state: session.state, verifier: a.value.verifier, proof: a.value.proof, previous }),
  );
  assert.equal(s256(a.value.proof), session.proofHash, 'the start sent the digest of the stored proof');
  assert.deepEqual(a.entry, { id: a.entry.id, storage, expires_at: session.expiresAt });
  assert.ok(a.value.verifier !== a.value.proof, 'verifier and proof are distinct');
  return { session, attempt: a, url: out.url, record: expected };
}

// The user approves in the browser: the OAuth server redirects the browser to the service's
// callback, which the test delivers through the proxy as the browser would.
export async function approve(c, url, opts) {
  const back = c.platform.oauth.approve(url, opts);
  const r = await c.platform.request(back);
  assert.equal(r.status, 200, 'the callback page answers');
}

// A whole sign-in; returns the new connection id.
export async function signIn(c, storage, { account, flags, previous, env } = {}) {
  const { url } = await startSignIn(c, storage, { flags, previous });
  await approve(c, url, { account });
  const r = await c.run(['-resume'], { env });
  const out = JSON.parse(r.stdout);
  assert.equal(out.status, 'connected', r.stdout);
  return out.connection;
}

export { unixNow, assert, byHost };
