// A whole sign-in against the local platform of tests/lib (start, one pending poll, connected),
// run after run beside the same requests made by the curl command-line tool through the same
// proxy and trusting the same authority. Prints one line of JSON with the medians per step.
// Usage: node bench/signin.mjs BINARY [SIGN_INS]
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { LocalPlatform } from '../tests/lib/platform.js';
import { environments } from '../tests/lib/environments.js';
import { identifier as id, s256 } from '../tests/lib/http-util.js';

const [binary, count = '15'] = process.argv.slice(2);
const env = environments.find((e) => e.host === 'test.corvendale.example');

// Wall time of one process in milliseconds, and what it printed.
function timed(cmd, args, extraEnv) {
  return new Promise((resolve, reject) => {
    const t0 = process.hrtime.bigint();
    const child = spawn(cmd, args, { env: { PATH: process.env.PATH, ...extraEnv }, stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    child.stdout.on('data', (d) => (out += d));
    child.on('error', reject);
    child.on('close', (code) => resolve({ ms: Number(process.hrtime.bigint() - t0) / 1e6, out, code }));
  });
}

const median = (v) => {
  const s = [...v].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const platform = await LocalPlatform.start();
const penv = platform.clientEnv();
const curlBase = ['-sS', '--fail-with-body', '--proxy', penv.HTTPS_PROXY, '--cacert', penv.SSL_CERT_FILE, '-o', '/dev/null'];
const json = (url, body) => ['-H', 'Content-Type: application/json', '--data-binary', JSON.stringify(body), url];
const service = `https://${env.host}`;

async function command(home) {
  const run = (args) => timed(binary, ['-host', env.host, '-project', '/bench', ...args], { HOME: home, ...penv });
  const a = await run(['-storage', 'file']);
  const url = JSON.parse(a.out).url;
  const b = await run(['-resume']);
  await platform.request(platform.oauth.approve(url));
  const c = await run(['-resume']);
  if (JSON.parse(c.out).status !== 'connected') throw new Error(`sign-in ended ${c.out}`);
  return [a.ms, b.ms, c.ms];
}

// The same five requests: start; a pending poll; the ready poll, the token request and the
// account check in one process (the check with a token issued beforehand, as curl cannot carry
// the token from one request to the next).
async function curl() {
  const proof = id();
  const verifier = id();
  const a = await timed('curl', [...curlBase.slice(0, -2), ...json(`${service}/api/auth/start/v0`, { data: { proof_hash: s256(proof) } })]);
  const { session_id: session, state } = JSON.parse(a.out).data;
  const poll = json(`${service}/api/auth/result/v0`, { data: { session_id: session, proof } });
  const b = await timed('curl', [...curlBase, ...poll]);
  const q = new URLSearchParams({ client_id: env.clientId, code_challenge: s256(verifier), code_challenge_method: 'S256', force_confirm: 'yes', redirect_uri: env.redirectUri, response_type: 'code', scope: 'login:email', state });
  const back = platform.oauth.approve(`${env.authServer}/authorize?${q}`);
  await platform.request(back);
  const code = new URL(back).searchParams.get('code');
  const form = new URLSearchParams({ client_id: env.clientId, code, code_verifier: verifier, grant_type: 'authorization_code', redirect_uri: env.redirectUri });
  const token = platform.oauth.issue();
  const c = await timed('curl', [
    ...curlBase, ...poll, '--next',
    ...curlBase, '-H', 'Content-Type: application/x-www-form-urlencoded', '--data-binary', form.toString(), `${env.authServer}/token`, '--next',
    ...curlBase, '-H', `Authorization: Bearer ${token}`, `${service}/api/user/getQoId/v0`,
  ]);
  if (c.code !== 0) throw new Error(`curl failed (${c.code})`);
  return [a.ms, b.ms, c.ms];
}

const cmd = [[], [], []];
const ref = [[], [], []];
const ratios = [];
try {
  for (let i = 0; i < Number(count) + 2; i++) {
    const home = mkdtempSync(path.join(os.tmpdir(), 'corvendale-bench-'));
    const x = await command(home);
    const y = await curl();
    rmSync(home, { recursive: true, force: true });
    if (i < 2) continue; // warm-up
    x.forEach((v, k) => cmd[k].push(v));
    y.forEach((v, k) => ref[k].push(v));
    ratios.push(x.reduce((s, v) => s + v, 0) / y.reduce((s, v) => s + v, 0));
  }
} finally {
  await platform.stop();
}
const steps = ['start', 'pending poll', 'connect'];
console.log(JSON.stringify({
  runs: ratios.length,
  command: Object.fromEntries(steps.map((s, k) => [s, +median(cmd[k]).toFixed(2)])),
  curl: Object.fromEntries(steps.map((s, k) => [s, +median(ref[k]).toFixed(2)])),
  ratio: +median(ratios).toFixed(3),
}));
