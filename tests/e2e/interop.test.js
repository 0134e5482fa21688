// Interoperability with a real OAuth 2.0 server and a real browser: oidc-provider behind the
// proxy, headless Chromium approving the URL the command printed, the service's callback
// receiving the code, the token checked by introspection at the real server.
import { describe, before, after } from 'node:test';
import { writeFileSync, renameSync } from 'node:fs';
import { usePlatform, secretScan, startSignIn, assert, test, T } from './suite.js';
import { Browser } from '../lib/browser.js';
import { identifier } from '../lib/http-util.js';
import { byHost } from '../lib/environments.js';

const ctx = usePlatform({ oauth: 'real' });
let browser;
before(async () => {
  await ctx.ready;
  browser = await Browser.launch({ proxyPort: ctx.platform.proxy.port, caFile: ctx.platform.authority.caFile });
});
after(async () => {
  await browser?.close();
});

const env = byHost(T);
const tokenRequest = (code, verifier) => {
  const form = { client_id: env.clientId, code, grant_type: 'authorization_code', redirect_uri: env.redirectUri };
  if (verifier !== undefined) form.code_verifier = verifier;
  return ctx.platform.request(`${env.authServer}/token`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
    body: new URLSearchParams(form).toString(),
  });
};

describe('sign-in against oidc-provider with Chromium', { timeout: 120_000 }, () => {
  test('the browser approves, the next resume connects, the token is the real server\'s', async () => {
    const c = ctx.caller({ project: 'interop' });
    const { url, record, session, attempt } = await startSignIn(c, 'keyring');
    await c.expect(['-resume'], record);

    const page = await browser.signInAndApprove(url, { account: 'alice@corvendale.example' });
    assert.equal(new URL(page.url).origin + new URL(page.url).pathname, env.redirectUri);
    assert.match(page.text, /Signed in/);
    assert.equal(session.status, 'ready');
    const callback = ctx.platform.service.callbacks.at(-1).params;
    assert.deepEqual(Object.keys(callback).sort(), ['code', 'iss', 'state']);
    assert.equal(callback.state, session.state);
    assert.equal(callback.iss, env.authServer);

    // The real server refuses the code without the right verifier and keeps it usable.
    for (const verifier of [identifier(), undefined, attempt.value.proof]) {
      const r = await tokenRequest(session.code, verifier);
      assert.equal(r.status, 400);
      assert.equal(JSON.parse(r.body).error, 'invalid_grant');
    }

    const r = await c.run(['-resume']);
    const id = Object.keys(c.config().connections)[0];
    c.check(r, { status: 'connected', environment: 'test', connection: id, storage: 'keyring' });
    const token = JSON.parse(c.record('connections', id, 'keyring')).access_token;
    assert.ok(token.length > 20);
    const info = ctx.platform.lastIntrospection;
    assert.equal(info.active, true);
    assert.equal(info.sub, 'alice@corvendale.example');
    assert.equal(info.client_id, env.clientId);
    assert.equal(info.aud, `https://${T}`);
    assert.equal(info.scope, 'login:email');
    c.assertOwnerOnly();

    // A second project reuses the connection; the real server vouches for the token again.
    const other = ctx.caller({ project: 'interop-2' });
    other.home = c.home;
    await other.expect(['-use', id], { status: 'connected', environment: 'test', connection: id, storage: 'keyring' });
    await other.expect(['-use', id], { status: 'account_mismatch', environment: 'test' }, { env: { CORVENDALE_EXPECTED_QO_ID: 'bob@corvendale.example' } });
    await other.expect([], { status: 'configured', environment: 'test', connection: id, storage: 'keyring' });
  });

  test('an exchange with the wrong verifier is refused by the real server: restart_required', async () => {
    const c = ctx.caller({ project: 'interop-wrong-verifier' });
    const { url, attempt } = await startSignIn(c, 'file');
    await browser.signInAndApprove(url, { account: 'eve@corvendale.example' });
    // The stored verifier no longer matches the challenge the browser carried.
    const wrong = { ...attempt.value, verifier: identifier() };
    const f = c.home.file('attempts', attempt.entry.id, 'pending.json');
    writeFileSync(`${f}.new`, JSON.stringify(wrong), { mode: 0o600 });
    renameSync(`${f}.new`, f);
    ctx.secrets.add(wrong.verifier);
    await c.expect(['-resume'], { status: 'restart_required', environment: 'test' });
    assert.deepEqual(c.config().connections, {});
    assert.deepEqual(c.config().pending[c.project], {});
  });

});

secretScan(ctx);
