// What a caller no longer reaches around the command for, from outside, in both storages: the
// token of a connection (-token) and the end of a stored connection (-forget).
import { existsSync, writeFileSync } from 'node:fs';
import { describe } from 'node:test';
import { usePlatform, secretScan, startSignIn, signIn, assert, test, T, P } from './suite.js';
import { keyringDelete, keyringHasItem, recordFile } from '../lib/harness.js';
import { identifier } from '../lib/http-util.js';

const ctx = usePlatform();
const storages = ['file', 'keyring'];

// Callers of one home: the first one's home is shared by the others.
function callers(...projects) {
  const [first, ...rest] = projects.map((p) => ctx.caller(typeof p === 'string' ? { project: p } : p));
  for (const c of rest) c.home = first.home;
  return [first, ...rest];
}

describe('-token is the status report with the connection\'s token', { timeout: 60_000 }, () => {
  for (const storage of storages) {
    test(`a "${storage}" connection: "configured" and its token, last`, async () => {
      const [a, b] = callers('token-a', 'token-b');
      const id = await signIn(a, storage);
      const token = JSON.parse(a.record('connections', id, storage)).access_token;
      const configured = { status: 'configured', environment: 'test', connection: id, storage };
      await a.expect(['-token'], { ...configured, access_token: token });
      // The report without -token is the same record but the token.
      await a.expect([], configured);
      // A project that shares the connection reads the same token; one without any reads none.
      await b.expect(['-use', id], { status: 'connected', environment: 'test', connection: id, storage });
      await b.expect(['-token'], { ...configured, access_token: token });
      await b.expect(['-token'], { status: 'unconfigured', environment: 'prod' }, { host: P });
      // With an attempt pending as well, "expires_at" before the token, as in the report.
      const { record } = await startSignIn(b, storage === 'file' ? 'keyring' : 'file', { flags: ['-replace'], previous: id });
      await b.expect(['-token'], { ...configured, expires_at: record.expires_at, access_token: token });
      // The trace of each -token run says it held the token back.
      assert.match(a.traceText(), /record: \{"status":"configured",[^\n]*\} and the connection's token, which is not traced\n/);
      a.assertOwnerOnly();
    });
  }

  test('an attempt only is "pending" without a token; a token record gone is "storage_error"', async () => {
    const [a, b] = callers('pending-only', 'record-gone');
    const { record } = await startSignIn(a, 'file');
    await a.expect(['-token'], { status: 'pending', environment: 'test', storage: 'file', expires_at: record.expires_at, retry_after: 3 });
    const id = await signIn(b, 'keyring');
    const token = b.record('connections', id, 'keyring');
    keyringDelete('connections', id);
    await b.expect(['-token'], { status: 'storage_error', environment: 'test' });
    assert.ok(!b.traceText().includes(JSON.parse(token).access_token));
  });
});

describe('-forget ends a stored connection', { timeout: 60_000 }, () => {
  for (const storage of storages) {
    test(`a "${storage}" connection of two projects: the mappings, the entry, then the record`, async () => {
      const [a, b, c] = callers('forget-a', 'forget-b', 'forget-c');
      const id = await signIn(a, storage);
      const kept = await signIn(c, storage);
      await b.expect(['-use', id], { status: 'connected', environment: 'test', connection: id, storage });
      // Any project of the home may end it; the answer names the run's environment.
      await c.expect(['-forget', id], { status: 'disconnected', environment: 'test' });
      const cfg = a.config();
      assert.equal(cfg.connections[id], undefined, 'the entry is gone');
      assert.deepEqual(cfg.projects['forget-a'], {}, "a's mapping is gone");
      assert.deepEqual(cfg.projects['forget-b'], {}, "b's mapping is gone");
      assert.deepEqual(cfg.projects['forget-c'], { test: kept }, 'another connection stays');
      assert.equal(a.record('connections', id, storage), undefined, 'the record is gone');
      if (storage === 'file') assert.equal(existsSync(a.home.file('connections', id)), false);
      assert.ok(c.record('connections', kept, storage), 'the other record stays');
      await a.expect([], { status: 'unconfigured', environment: 'test' });
      await a.expect(['-use', id], { status: 'wrong_connection', environment: 'test' });
      await a.expect(['-forget', id], { status: 'wrong_connection', environment: 'test' });
      a.assertOwnerOnly();
    });
  }

  test('a connection of another environment, or none, is "wrong_connection" and nothing changes', async () => {
    const [a] = callers({ project: 'other-env', host: P });
    const id = await signIn(a, 'file');
    const before = a.home.configStamp();
    await a.expect(['-forget', id], { status: 'wrong_connection', environment: 'test' }, { host: T });
    await a.expect(['-forget', identifier()], { status: 'wrong_connection', environment: 'prod' });
    assert.equal(a.home.configStamp(), before, 'config.json is untouched');
    assert.ok(a.record('connections', id, 'file'));
    await a.expect([], { status: 'configured', environment: 'prod', connection: id, storage: 'file' });
  });

  test('a record that cannot be removed leaves no configuration naming it, and a later run removes it', async () => {
    const [a] = callers('stuck');
    const id = await signIn(a, 'file');
    // An interrupted write left a temporary file in the record's directory.
    const stray = a.home.file('connections', id, `.${identifier()}`);
    writeFileSync(stray, '', { mode: 0o600 });
    await a.expect(['-forget', id], { cleanup_pending: true, status: 'disconnected', environment: 'test' });
    assert.equal(a.config().connections[id], undefined, 'config.json no longer names it');
    assert.equal(a.record('connections', id, 'file'), undefined, 'the token itself is gone');
    assert.match(a.traceText(), new RegExp(`leftovers: file connections/${id} left for a later run: `));
    // A report saves nothing and leaves it; the next run that saves removes it.
    await a.expect([], { status: 'unconfigured', environment: 'test' });
    assert.ok(existsSync(a.home.file('connections', id)));
    await a.expect(['-disconnect'], { status: 'disconnected', environment: 'test' });
    assert.equal(existsSync(a.home.file('connections', id)), false, 'a later run removed it');
    a.assertOwnerOnly();
  });

  test('an attempt begun on the forgotten connection is left alone, and its -resume answers "changed"', async () => {
    const [a] = callers('replacing');
    const id = await signIn(a, 'keyring');
    await startSignIn(a, 'file', { flags: ['-replace'], previous: id });
    const attempt = a.attempt();
    await a.expect(['-forget', id], { status: 'disconnected', environment: 'test' });
    assert.deepEqual(a.attempt(), attempt, 'the attempt and its record stay');
    assert.equal(await keyringHasItem('connections', id), false);
    await a.expect(['-resume'], { status: 'changed', environment: 'test' });
    assert.equal(a.attempt(), undefined);
    assert.equal(a.record('attempts', attempt.entry.id, 'file'), undefined);
    assert.equal(existsSync(recordFile(a.home.state, 'attempts', attempt.entry.id)), false);
  });
});

secretScan(ctx);
