// Every outcome of a resume: the final words of the poll, poll errors that keep the attempt,
// and failures of the code exchange and of the account check after the attempt has ended.
import { describe } from 'node:test';
import { usePlatform, secretScan, startSignIn, approve, assert, test } from './suite.js';

const ctx = usePlatform();
let n = 0;

// Starts an attempt for a fresh project and returns what the cases need.
async function attempt(storage = 'file') {
  const c = ctx.caller({ project: `poll-${n++}` });
  const started = await startSignIn(c, storage);
  return { c, ...started };
}

// The attempt is gone: its record, and its entry (the inner map stays, empty).
function assertCleared(c, a, storage) {
  assert.equal(c.record('attempts', a.entry.id, storage), undefined, 'the attempt record is removed');
  assert.deepEqual(c.config().pending[c.project], {}, 'the pending entry is removed');
  assert.deepEqual(c.config().connections, {}, 'no connection is stored');
  c.assertOwnerOnly();
}

describe('final words of the poll end the attempt', { timeout: 60_000 }, () => {
  for (const word of ['denied', 'expired', 'invalid', 'conflict', 'consumed']) {
    for (const storage of ['file', 'keyring']) {
      test(`"${word}" in ${storage}`, async () => {
        const { c, attempt: a } = await attempt(storage);
        ctx.platform.service.answerNextPoll(word, 'unused-code');
        await c.expect(['-resume'], { status: word, environment: 'test' });
        assertCleared(c, a, storage);
        await c.expect(['-resume'], { status: 'no_attempt', environment: 'test' });
      });
    }
  }

  test('the user refusing in the browser answers "denied"', async () => {
    const { c, attempt: a, url } = await attempt();
    const r = await ctx.platform.request(ctx.platform.oauth.deny(url));
    assert.equal(r.status, 200);
    await c.expect(['-resume'], { status: 'denied', environment: 'test' });
    assertCleared(c, a, 'file');
  });
});

describe('poll errors keep the attempt for another resume', { timeout: 60_000 }, () => {
  const json = (data) => ({ status: 200, body: { data } });
  const cases = [
    ['401', { status: 401, body: '' }, 'unauthorized'],
    ['403', { status: 403, body: { error: 'no' } }, 'forbidden'],
    ['429 with Retry-After 7', { status: 429, headers: { 'Retry-After': '7' } }, 'rate_limited', 7],
    ['500', { status: 500 }, 'unavailable'],
    ['503', { status: 503, headers: { 'Retry-After': '30' } }, 'unavailable'],
    ['302 to elsewhere', { status: 302, headers: { Location: 'https://test.corvendale.example/elsewhere' } }, 'invalid_response'],
    ['404', { status: 404 }, 'invalid_response'],
    ['"ready" without a code', json({ status: 'ready', code: '' }), 'invalid_response'],
    ['"Ready" in capitals', json({ status: 'Ready', code: 'x' }), 'invalid_response'],
    ['an unknown word', json({ status: 'approved' }), 'invalid_response'],
    ['an empty word', json({ status: '' }), 'invalid_response'],
    ['a status of the wrong type', json({ status: 1 }), 'invalid_response'],
    ['a body that is no JSON', { status: 200, body: 'ready' }, 'invalid_response'],
  ];
  for (const [name, answer, status, retry] of cases) {
    test(name, async () => {
      const { c, attempt: a, record } = await attempt();
      const before = c.home.configStamp();
      ctx.platform.service.script.push('result', answer);
      await c.expect(['-resume'], { status, environment: 'test', retry_after: retry });
      assert.equal(c.home.configStamp(), before, 'nothing is written');
      assert.equal(c.record('attempts', a.entry.id, 'file'), a.bytes, 'the attempt stays');
      await c.expect(['-resume'], record);
    });
  }
});

describe('after "ready", exchange and check failures end the attempt without a connection', { timeout: 60_000 }, () => {
  const cases = [
    ['the token endpoint refuses the grant', 'token', { status: 400, body: { error: 'invalid_grant' } }, 'restart_required'],
    ['the token endpoint is rate-limited', 'token', { status: 429, headers: { 'Retry-After': '60' } }, 'restart_required'],
    ['the token endpoint is down', 'token', { status: 503 }, 'restart_required'],
    ['the token endpoint redirects', 'token', { status: 302, headers: { Location: 'https://login.corvendale.example/x' } }, 'restart_required'],
    ['a token with an inner space', 'token', { status: 200, body: { access_token: 'abc def' } }, 'restart_required'],
    ['a token with a trailing line feed', 'token', { status: 200, body: { access_token: 'abcdef\n' } }, 'restart_required'],
    ['a token wrapped in "data"', 'token', { status: 200, body: { data: { access_token: 'abcdef' } } }, 'restart_required'],
    ['an empty token', 'token', { status: 200, body: { access_token: '' } }, 'restart_required'],
    ['the account check answers 401', 'account', { status: 401 }, 'unauthorized'],
    ['the account check answers 403', 'account', { status: 403 }, 'forbidden'],
    ['the account check answers no account', 'account', { status: 200, body: { data: { qoId: '' } } }, 'account_mismatch'],
    ['the account check is rate-limited', 'account', { status: 429, headers: { 'Retry-After': '9' } }, 'restart_required'],
    ['the account check is down', 'account', { status: 503 }, 'restart_required'],
    ['the account check answers garbage', 'account', { status: 200, body: '<html>' }, 'restart_required'],
  ];
  for (const [name, endpoint, answer, status] of cases) {
    test(name, async () => {
      const { c, attempt: a, url } = await attempt();
      await approve(c, url);
      const where = endpoint === 'token' ? ctx.platform.oauth : ctx.platform.service;
      where.script.push(endpoint, answer);
      await c.expect(['-resume'], { status, environment: 'test' });
      assertCleared(c, a, 'file');
      assert.deepEqual(Object.keys(c.home.tree()).filter((p) => p.startsWith('connections/')), [], 'no token record');
    });
  }

  test('an account other than the expected one is a mismatch and nothing is stored', async () => {
    const { c, attempt: a, url } = await attempt('keyring');
    await approve(c, url, { account: 'mallory' });
    await c.expect(['-resume'], { status: 'account_mismatch', environment: 'test' }, { env: { CORVENDALE_EXPECTED_QO_ID: 'alice' } });
    assertCleared(c, a, 'keyring');
  });

  test('the expected account connects', async () => {
    const { c, url } = await attempt('keyring');
    await approve(c, url, { account: 'alice' });
    const r = await c.run(['-resume'], { env: { CORVENDALE_EXPECTED_QO_ID: 'alice' } });
    assert.equal(JSON.parse(r.stdout).status, 'connected');
  });
});

secretScan(ctx);
