// The sign-in as a caller runs it, in both storages, and what follows from a connection:
// answering again, reuse by another project, replace, disconnect and "changed".
import { existsSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { describe } from 'node:test';
import { usePlatform, secretScan, startSignIn, approve, signIn, expectedUrl, byHost, T, P, EU, assert, test } from './suite.js';
import { encodeConfig, keyringAttributes, keyringDelete, keyringFiling } from '../lib/harness.js';
import { s256 } from '../lib/http-util.js';

const ctx = usePlatform();

// Requests to the service and the OAuth server made since the mark, in order.
const wire = (mark) => ctx.platform.requests.slice(mark);
const mark = () => ctx.platform.requests.length;
const header = (r, name) => r.headers[name.toLowerCase()];

// Variables that tell the libraries below the command (GLib and GIO of the Secret Service
// client, libcurl and the TLS libraries) to print what they do, to turn warnings into aborts, or
// to log the session keys of TLS. Every run of the sign-in has them; each still prints only its
// record, and no key log appears.
const loud = (keyLog) => ({
  G_MESSAGES_DEBUG: 'all',
  G_DBUS_DEBUG: 'all',
  G_DEBUG: 'fatal-warnings',
  G_ENABLE_DIAGNOSTIC: '1',
  SSLKEYLOGFILE: keyLog,
  GNUTLS_DEBUG_LEVEL: '9',
  P11_KIT_DEBUG: 'all',
  KRB5_TRACE: '/dev/stderr',
});

for (const storage of ['file', 'keyring']) {
  describe(`three-run sign-in in "${storage}" storage`, { timeout: 60_000 }, () => {
    test('start, poll while pending, answer again, approve, connect, report', async () => {
      const keyLog = path.join(os.tmpdir(), `corvendale-keys-${process.pid}-${storage}`);
      const c = ctx.caller({ project: `three-runs-${storage}`, env: loud(keyLog) });

      // Run A: opens the session and answers "pending" with the authorization URL.
      let m = mark();
      const { session, attempt, url, record } = await startSignIn(c, storage);
      let sent = wire(m);
      assert.deepEqual(sent.map((r) => `${r.method} ${r.host}${r.path}`), [`POST ${T}/api/auth/start/v0`]);
      assert.equal(sent[0].body, JSON.stringify({ data: { proof_hash: s256(attempt.value.proof) } }));
      assert.equal(header(sent[0], 'content-type'), 'application/json');
      assert.equal(header(sent[0], 'authorization'), undefined);
      assert.ok(!sent[0].body.includes(attempt.value.proof) && !url.includes(attempt.value.verifier));
      const configAfterStart = c.home.configBytes();
      const stampAfterStart = c.home.configStamp();
      assert.equal(
        configAfterStart,
        encodeConfig({ projects: { [c.project]: {} }, connections: {}, pending: { [c.project]: { test: attempt.entry } } }),
      );
      if (storage === 'keyring') {
        assert.deepEqual(keyringAttributes('attempts', attempt.entry.id), keyringFiling('attempts', attempt.entry.id));
        assert.deepEqual(Object.keys(c.home.tree()).sort(), ['config.json', 'config.lock']);
      } else {
        assert.deepEqual(Object.keys(c.home.tree()).sort(), [
          'attempts', `attempts/${attempt.entry.id}`, `attempts/${attempt.entry.id}/pending.json`, 'config.json', 'config.lock',
        ]);
      }
      c.assertOwnerOnly();

      // Run B: the user has not approved yet.
      m = mark();
      await c.expect(['-resume'], record);
      sent = wire(m);
      assert.deepEqual(sent.map((r) => `${r.method} ${r.host}${r.path}`), [`POST ${T}/api/auth/result/v0`]);
      assert.equal(sent[0].body, JSON.stringify({ data: { session_id: session.id, proof: attempt.value.proof } }));
      assert.equal(header(sent[0], 'content-type'), 'application/json');
      assert.equal(header(sent[0], 'authorization'), undefined);
      assert.equal(c.home.configStamp(), stampAfterStart, 'a pending poll writes nothing');
      assert.equal(c.attempt().bytes, attempt.bytes);

      // The same -storage again answers the same URL without asking the service.
      m = mark();
      await c.expect(['-storage', storage], record);
      await c.expect([], { ...record, url: '' });
      assert.deepEqual(wire(m), [], 'answering again and the report make no request');
      assert.equal(c.home.configStamp(), stampAfterStart, 'nor do they write');

      // The user approves; run C exchanges the code and checks the token.
      await approve(c, url, { account: 'alice' });
      const code = [...ctx.platform.oauth.codes.keys()].at(-1);
      m = mark();
      const runC = await c.run(['-resume']);
      const cfg = c.config();
      const [id] = Object.keys(cfg.connections);
      c.check(runC, { status: 'connected', environment: 'test', connection: id, storage });
      sent = wire(m);
      assert.deepEqual(sent.map((r) => `${r.method} ${r.host}${r.path}`), [
        `POST ${T}/api/auth/result/v0`,
        'POST login.corvendale.example/token',
        `GET ${T}/api/user/getQoId/v0`,
      ]);
      const env = byHost(T);
      assert.equal(
        sent[1].body,
        `client_id=${env.clientId}&code=${code}&code_verifier=${attempt.value.verifier}&grant_type=authorization_code` +
          `&redirect_uri=https%3A%2F%2F${T}%2Fapi%2Fauth%2Fcallback%2Fv0`,
      );
      assert.equal(header(sent[1], 'content-type'), 'application/x-www-form-urlencoded');
      assert.equal(header(sent[1], 'authorization'), undefined);
      const token = [...ctx.platform.oauth.tokens.keys()].at(-1);
      assert.equal(header(sent[2], 'authorization'), `Bearer ${token}`);
      assert.equal(sent[2].body, '');
      assert.equal(header(sent[2], 'content-type'), undefined);

      assert.equal(
        c.home.configBytes(),
        encodeConfig({
          projects: { [c.project]: { test: id } },
          connections: { [id]: { environment: 'test', storage } },
          pending: { [c.project]: {} },
        }),
      );
      assert.equal(c.record('connections', id, storage), JSON.stringify({ access_token: token }));
      assert.equal(c.record('attempts', attempt.entry.id, storage), undefined, 'the attempt record is gone');
      if (storage === 'file') {
        assert.deepEqual(Object.keys(c.home.tree()).sort(), [
          'attempts', 'config.json', 'config.lock', 'connections', `connections/${id}`, `connections/${id}/oauth.json`,
        ]);
      }
      c.assertOwnerOnly();

      await c.expect([], { status: 'configured', environment: 'test', connection: id, storage });
      await c.expect(['-resume'], { status: 'no_attempt', environment: 'test' });
      assert.equal(existsSync(keyLog), false, 'no TLS key log was written');
    });
  });
}

describe('a connection serves other projects and can be replaced or detached', { timeout: 60_000 }, () => {
  test('reuse by a second project checks the token and maps only that project', async () => {
    const a = ctx.caller({ project: 'reuse-a' });
    const id = await signIn(a, 'file', { account: 'bob' });
    const b = ctx.caller({ project: 'reuse-b' });
    // The second project lives in the same state directory.
    b.home = a.home;
    const m = mark();
    await b.expect(['-use', id], { status: 'connected', environment: 'test', connection: id, storage: 'file' });
    const sent = wire(m);
    assert.deepEqual(sent.map((r) => `${r.method} ${r.host}${r.path}`), [`GET ${T}/api/user/getQoId/v0`]);
    const token = JSON.parse(a.record('connections', id, 'file')).access_token;
    assert.equal(header(sent[0], 'authorization'), `Bearer ${token}`);
    assert.deepEqual(b.config().projects, { 'reuse-a': { test: id }, 'reuse-b': { test: id } });

    // The account check decides, and a refusal changes nothing.
    const before = a.home.configStamp();
    const cases = [
      ['an unknown id', ['-use', 'B'.repeat(42) + 'A'], {}, { status: 'wrong_connection', environment: 'test' }],
      ['another environment', ['-use', id], { host: P }, { status: 'wrong_connection', environment: 'prod' }],
      ['another expected account', ['-use', id], { env: { CORVENDALE_EXPECTED_QO_ID: 'carol' } }, { status: 'account_mismatch', environment: 'test' }],
    ];
    for (const [name, flags, opts, record] of cases) {
      const c = ctx.caller({ project: 'reuse-c' });
      c.home = a.home;
      await c.expect(flags, record, opts).catch((e) => assert.fail(`${name}: ${e.message}`));
      assert.equal(a.home.configStamp(), before, `${name} writes nothing`);
    }
    await b.expect(['-use', id], { status: 'connected', environment: 'test', connection: id, storage: 'file' }, { env: { CORVENDALE_EXPECTED_QO_ID: 'bob' } });

    // A token the service no longer accepts: "unauthorized", and the mapping stays.
    ctx.platform.oauth.tokens.delete(token);
    const mapped = a.home.configStamp();
    await b.expect(['-use', id], { status: 'unauthorized', environment: 'test' });
    assert.equal(a.home.configStamp(), mapped);
    a.assertOwnerOnly();
  });

  test('every refusal of the account check on -use leaves the mapping as it was', async () => {
    const a = ctx.caller({ project: 'check-a' });
    const id = await signIn(a, 'keyring');
    const b = ctx.caller({ project: 'check-b' });
    b.home = a.home;
    const before = a.home.configStamp();
    const cases = [
      ['403', { status: 403 }, { status: 'forbidden' }],
      ['429 with a delay', { status: 429, headers: { 'Retry-After': '12' } }, { status: 'rate_limited', retry_after: 12 }],
      ['503', { status: 503 }, { status: 'unavailable' }],
      ['a redirect', { status: 301, headers: { Location: `https://${T}/login` } }, { status: 'invalid_response' }],
      ['a body that is no JSON', { status: 200, body: 'qoId=alice' }, { status: 'invalid_response' }],
      ['an account of the wrong type', { status: 200, body: { data: { qoId: 7 } } }, { status: 'invalid_response' }],
      ['no account', { status: 200, body: { data: {} } }, { status: 'account_mismatch' }],
    ];
    for (const [name, answer, record] of cases) {
      ctx.platform.service.script.push('account', answer);
      await b.expect(['-use', id], { ...record, environment: 'test' }).catch((e) => assert.fail(`${name}: ${e.message}`));
      assert.equal(a.home.configStamp(), before, `${name} writes nothing`);
    }
  });

  test('a keyring connection whose entry was deleted answers storage_error', async () => {
    const a = ctx.caller({ project: 'deleted-entry' });
    const id = await signIn(a, 'keyring');
    keyringDelete('connections', id);
    const b = ctx.caller({ project: 'deleted-entry-2' });
    b.home = a.home;
    const before = a.home.configStamp();
    await b.expect(['-use', id], { status: 'storage_error', environment: 'test' });
    assert.equal(a.home.configStamp(), before);
  });

  test('replace asks for confirmation, then keeps both connections', async () => {
    const c = ctx.caller({ project: 'replace' });
    const first = await signIn(c, 'file');
    const other = 'C'.repeat(42) + 'A';
    const before = c.home.configStamp();
    await c.expect(['-storage', 'file'], { status: 'confirmation_required', environment: 'test' });
    await c.expect(['-storage', 'keyring'], { status: 'confirmation_required', environment: 'test' });
    await c.expect(['-use', other], { status: 'confirmation_required', environment: 'test' });
    assert.equal(c.home.configStamp(), before, 'refusals write nothing');
    // -use of the project's own connection re-checks it without -replace.
    await c.expect(['-use', first], { status: 'connected', environment: 'test', connection: first, storage: 'file' });

    const second = await signIn(c, 'keyring', { flags: ['-replace'], previous: first });
    assert.notEqual(second, first);
    const cfg = c.config();
    assert.deepEqual(cfg.connections, { [first]: { environment: 'test', storage: 'file' }, [second]: { environment: 'test', storage: 'keyring' } });
    assert.deepEqual(cfg.projects, { replace: { test: second } });
    assert.ok(c.record('connections', first, 'file') && c.record('connections', second, 'keyring'), 'both tokens stay');
    await c.expect(['-use', first, '-replace'], { status: 'connected', environment: 'test', connection: first, storage: 'file' });
    c.assertOwnerOnly();
  });

  test('a live attempt blocks other storages and -use, even with -replace', async () => {
    const c = ctx.caller({ project: 'live' });
    const { record, attempt } = await startSignIn(c, 'keyring');
    const before = c.home.configStamp();
    for (const flags of [['-storage', 'file'], ['-storage', 'file', '-replace'], ['-use', 'D'.repeat(42) + 'A'], ['-storage', 'default']]) {
      const expected = flags[1] === 'default'
        ? { status: 'storage_required', environment: 'test' }
        : { status: 'confirmation_required', environment: 'test', storage: 'keyring' };
      await c.expect(flags, expected);
    }
    assert.equal(c.home.configStamp(), before);
    await c.expect(['-set-default-storage', 'keyring'], { status: 'default_storage_set', default_storage: 'keyring' }, { raw: true });
    await c.expect(['-storage', 'default'], record);

    // -disconnect ends the attempt and detaches the project.
    await c.expect(['-disconnect'], { status: 'disconnected', environment: 'test' });
    assert.equal(c.record('attempts', attempt.entry.id, 'keyring'), undefined);
    assert.deepEqual(c.config().pending, { live: {} });
  });

  test('-storage default follows the configured default storage', async () => {
    const c = ctx.caller({ project: 'default-file' });
    await c.expect(['-set-default-storage', 'file'], { status: 'default_storage_set', default_storage: 'file' }, { raw: true });
    const r = await c.run(['-storage', 'default']);
    const out = JSON.parse(r.stdout);
    assert.deepEqual([out.status, out.storage], ['pending', 'file'], r.stdout);
    const a = c.attempt();
    assert.equal(a.entry.storage, 'file');
    assert.ok(c.record('attempts', a.entry.id, 'file'), 'the attempt record is a file');
  });

  test('-disconnect detaches only this project; the connection and its token stay', async () => {
    const a = ctx.caller({ project: 'detach-a' });
    const id = await signIn(a, 'file');
    const b = ctx.caller({ project: 'detach-b' });
    b.home = a.home;
    await b.expect(['-use', id], { status: 'connected', environment: 'test', connection: id, storage: 'file' });
    await a.expect(['-disconnect'], { status: 'disconnected', environment: 'test' });
    const cfg = a.config();
    assert.deepEqual(cfg.projects, { 'detach-a': {}, 'detach-b': { test: id } });
    assert.deepEqual(Object.keys(cfg.connections), [id]);
    assert.ok(a.record('connections', id, 'file'));
    await a.expect([], { status: 'unconfigured', environment: 'test' });
    await b.expect([], { status: 'configured', environment: 'test', connection: id, storage: 'file' });
  });

  test('a project whose connection changed since the start answers "changed"', async () => {
    const a = ctx.caller({ project: 'changed-a' });
    const id = await signIn(a, 'file');
    const c = ctx.caller({ project: 'changed' });
    c.home = a.home;
    const { attempt } = await startSignIn(c, 'file');
    // Another tool of the user's maps the project meanwhile.
    const cfg = c.config();
    cfg.projects.changed = { test: id };
    c.home.writeConfig(cfg);
    const polls = ctx.platform.service.requests.length;
    await c.expect(['-resume'], { status: 'changed', environment: 'test' });
    assert.equal(ctx.platform.service.requests.length, polls, 'no poll is made');
    assert.equal(c.record('attempts', attempt.entry.id, 'file'), undefined);
    assert.deepEqual(c.config().pending.changed, {});
  });
});

describe('production hosts use their own client ids and OAuth servers', { timeout: 60_000 }, () => {
  test('a sign-in on the second production host talks to its own OAuth server', async () => {
    const c = ctx.caller({ project: 'eu', host: EU });
    const { url } = await startSignIn(c, 'file');
    assert.ok(url.startsWith('https://login.eu.corvendale.example/authorize?client_id=2e9b6c3f0a7d4e1b8c5f2a9d6e3b0c7a&'));
    const m = mark();
    await approve(c, url);
    const r = await c.run(['-resume']);
    assert.equal(JSON.parse(r.stdout).status, 'connected');
    assert.deepEqual(wire(m).map((q) => `${q.method} ${q.host}${q.path}`), [
      `GET ${EU}/api/auth/callback/v0`, `POST ${EU}/api/auth/result/v0`, 'POST login.eu.corvendale.example/token', `GET ${EU}/api/user/getQoId/v0`,
    ]);
  });

  test('a resume from the other production host polls the stored host and checks on its own', async () => {
    const c = ctx.caller({ project: 'cross', host: P });
    const { url, attempt, session } = await startSignIn(c, 'file');
    await c.expect(['-storage', 'file'], { status: 'pending', environment: 'prod', storage: 'file', url, expires_at: session.expiresAt, retry_after: 3 }, { host: EU });
    await approve(c, url);
    const m = mark();
    const r = await c.run(['-resume'], { host: EU });
    assert.equal(JSON.parse(r.stdout).status, 'connected', r.stdout);
    const sent = wire(m);
    assert.deepEqual(sent.map((q) => `${q.method} ${q.host}${q.path}`), [
      `POST ${P}/api/auth/result/v0`, 'POST login.corvendale.example/token', `GET ${EU}/api/user/getQoId/v0`,
    ]);
    assert.ok(sent[1].body.includes(`client_id=${byHost(P).clientId}&`) && sent[1].body.includes(`code_verifier=${attempt.value.verifier}&`));
    assert.ok(url === expectedUrl(P, { state: session.state, verifier: attempt.value.verifier }));
  });
});

secretScan(ctx);
