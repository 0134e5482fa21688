// The demo: a sign-in as a caller runs it, against the local platform with a real OAuth server,
// the approval done for the user by a headless browser; then a second project reuses the
// connection and reports its state. Everything runs on loopback and is stopped at the end.
import path from 'node:path';
import { LocalPlatform } from '../lib/platform.js';
import { Browser } from '../lib/browser.js';
import { run, Home } from '../lib/harness.js';

const host = 'test.corvendale.example';
const say = (text) => process.stdout.write(`${text}\n`);

async function step(home, platform, project, flags, env = {}) {
  const args = ['-host', host, '-project', project, ...flags];
  const vars = Object.entries(env).map(([k, v]) => `${k}=${v} `).join('');
  say(`$ ${vars}corvendale-auth ${args.join(' ')}`);
  const r = await run(args, { home, platform, env });
  process.stdout.write(r.stdout);
  if (r.stderr) process.stdout.write(`(stderr) ${r.stderr}`);
  say(`  exit status ${r.code}`);
  return r.stdout ? JSON.parse(r.stdout) : {};
}

// The OAuth server's notes about its development settings are not the demo's business.
const warn = console.warn;
console.warn = (...a) => (String(a[0]).startsWith('oidc-provider WARNING') ? undefined : warn(...a));

const platform = await LocalPlatform.start({ oauth: 'real' });
const home = new Home();
let browser;
// Whatever way the demo ends, it stops what it started and removes what it made.
let stopped = false;
async function stopAll() {
  if (stopped) return;
  stopped = true;
  await browser?.close().catch(() => {});
  await platform.stop();
  home.remove();
}
for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.on(signal, () => stopAll().finally(() => process.exit(130)));
}
try {
  say(`Local platform: proxy on 127.0.0.1:${platform.proxy.port}, a throwaway authority, oidc-provider as the OAuth server.`);
  say(`HOME=${home.dir}\n`);
  const shop = path.join(home.dir, 'projects', 'shop');
  const blog = path.join(home.dir, 'projects', 'blog');

  const a = await step(home, platform, shop, ['-storage', 'keyring']);
  await step(home, platform, shop, ['-resume']);

  say('\n(the user opens the URL; a headless Chromium signs in as alice@corvendale.example and approves)');
  browser = await Browser.launch({ proxyPort: platform.proxy.port, caFile: platform.authority.caFile });
  const page = await browser.signInAndApprove(a.url, { account: 'alice@corvendale.example' });
  say(`(the browser ends on ${new URL(page.url).origin}${new URL(page.url).pathname}: "${page.text.trim()}")\n`);

  const c = await step(home, platform, shop, ['-resume']);
  say('\nA second project uses the same connection without a new sign-in:');
  await step(home, platform, blog, ['-use', c.connection], { CORVENDALE_EXPECTED_QO_ID: 'alice@corvendale.example' });
  await step(home, platform, blog, []);
  say(`\nThe account service confirmed the token with the OAuth server: account ${platform.lastIntrospection?.sub}.`);
} finally {
  await stopAll();
}
