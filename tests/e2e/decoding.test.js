// The reading rules of JSON through the command: config.json as a status report reads it, and
// the answers of the service and of the OAuth server. Trailing text (a NUL byte included) and a
// byte-order mark are errors; unknown members are skipped without converting their numbers;
// lone surrogate escapes and invalid UTF-8 in strings read as U+FFFD; keys match fields by
// Unicode simple case folding, so U+017F stands for "s" and U+212A (Kelvin) for "k".
import { describe } from 'node:test';
import { readFileSync, writeFileSync } from 'node:fs';
import { usePlatform, secretScan, signIn, startSignIn, approve, assert, test, T } from './suite.js';

const ctx = usePlatform();
let n = 0;
const fffd = '\uFFFD';

describe('config.json as a status report reads it', { timeout: 60_000 }, () => {
  // Each case changes the bytes of a configuration whose project is connected with file storage;
  // the report then runs for the project named (the signed-in one unless given).
  const replaceKey = (project, key) => (b) => Buffer.from(b.toString('latin1').replace(`"${project}"`, key), 'latin1');
  const cases = [
    ['a NUL byte and text after the value', () => (b) => Buffer.concat([b, Buffer.from('\0garbage')]), null, 'storage_error'],
    ['a NUL byte alone after the value', () => (b) => Buffer.concat([b, Buffer.from([0])]), null, 'storage_error'],
    ['a byte-order mark before the value', () => (b) => Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), b]), null, 'storage_error'],
    ['an unknown member 1e999', () => (b) => Buffer.from(b.toString('latin1').replace(/^{/, '{\n  "x": 1e999,'), 'latin1'), null, 'configured'],
    ['a project key with a lone surrogate escape', (p) => replaceKey(p, `"${p}\\ud800"`), (p) => `${p}${fffd}`, 'configured'],
    ['a project key with a byte that is no UTF-8', (p) => replaceKey(p, `"${p}\xff"`), (p) => `${p}${fffd}`, 'configured'],
    ['"\u017Ftorage" with U+017F for "storage"', () => (b) => Buffer.from(b.toString('utf8').replace('"storage"', '"\u017Ftorage"'), 'utf8'), null, 'configured'],
    ['"STORAGE" in capitals', () => (b) => Buffer.from(b.toString('utf8').replace('"storage"', '"STORAGE"'), 'utf8'), null, 'configured'],
  ];
  for (const [name, edit, reportFor, status] of cases) {
    test(name, async () => {
      const c = ctx.caller({ project: `decode-${n++}` });
      const id = await signIn(c, 'file');
      const file = c.home.file('config.json');
      writeFileSync(file, edit(c.project)(readFileSync(file)), { mode: 0o600 });
      const project = reportFor ? reportFor(c.project) : c.project;
      const want = status === 'configured' ? { status, environment: 'test', connection: id, storage: 'file' } : { status, environment: 'test' };
      await c.expect([], want, { project });
    });
  }
});

describe('answers of the service and of the OAuth server', { timeout: 60_000 }, () => {
  // The start answer's text, changed by f.
  const startText = (f) => (sctx) => {
    const a = sctx.service.start(sctx);
    return { ...a, headers: { 'Content-Type': 'application/json' }, body: f(JSON.stringify(a.body)) };
  };
  const member = (text) => startText((t) => t.replace('{"data":{', `{"data":{${text},`));
  const cases = [
    ['a NUL byte and text after the value', startText((t) => `${t}\0garbage`), 'invalid_response'],
    ['a byte-order mark before the value', startText((t) => `\uFEFF${t}`), 'invalid_response'],
    ['an unknown member 1e999', member('"x":1e999'), 'pending'],
    ['a lone surrogate escape in an unknown member', member('"x":"\\ud800"'), 'pending'],
    ['a byte that is no UTF-8 in an unknown member', (sctx) => {
      const a = startText((t) => t)(sctx);
      const [head, tail] = a.body.split('{"data":{');
      return { ...a, body: Buffer.concat([Buffer.from(`${head}{"data":{"x":"`), Buffer.from([0xff]), Buffer.from(`",${tail}`)]) };
    }, 'pending'],
    ['"\u017Fession_id" with U+017F for "session_id"', startText((t) => t.replace('"session_id"', '"\\u017Fession_id"')), 'pending'],
  ];
  for (const [name, answer, status] of cases) {
    test(`start: ${name}`, async () => {
      const c = ctx.caller({ project: `answer-${n++}` });
      ctx.platform.service.script.push('start', answer);
      const r = await c.run(['-storage', 'file']);
      assert.equal(r.stderr, '');
      assert.equal(JSON.parse(r.stdout).status, status, r.stdout);
      if (status !== 'pending') assert.deepEqual(Object.keys(c.home.tree()), ['config.lock'], 'nothing is written');
    });
  }

  test('token: "access_to\u212Aen" with the Kelvin sign for "k" gives the token', async () => {
    const c = ctx.caller({ project: `answer-${n++}` });
    const { url } = await startSignIn(c, 'file');
    await approve(c, url);
    ctx.platform.oauth.script.push('token', ({ form }) => {
      const answer = ctx.platform.oauth.token(form);
      const text = JSON.stringify(answer.body).replace('"access_token"', '"access_to\\u212Aen"');
      return { ...answer, headers: { 'Content-Type': 'application/json' }, body: text };
    });
    const r = await c.run(['-resume']);
    assert.equal(r.stderr, '');
    const out = JSON.parse(r.stdout);
    assert.equal(out.status, 'connected', r.stdout);
    const token = JSON.parse(c.record('connections', out.connection, 'file')).access_token;
    assert.ok(ctx.platform.oauth.tokens.has(token), 'the stored token is the one the server gave');
  });
});

secretScan(ctx);
