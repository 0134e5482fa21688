// The example caller (examples/caller.mjs) against the command under test, the Windows build under
// Wine included: it signs in, in both storages, and reads the token through -token; it leaves the
// project to the command's own working directory; it gives up on "busy" after a bounded number of
// tries.
import { spawn } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { usePlatform, secretScan, assert, test, T } from './suite.js';
import { baseEnv, binary, holdLock, validId } from '../lib/harness.js';
import { repoRoot } from '../lib/environments.js';
import { inherited as windowsInherited, mode as windowsMode } from '../lib/windows.js';

// Every sign-in is approved at its first poll.
const ctx = usePlatform({ approveAfterPolls: 0 });
const caller = path.join(repoRoot, 'examples', 'caller.mjs');
// The caller runs the command as it would run an installed one: the binary itself on Linux and
// on Windows, the Windows build under Wine through a launcher that takes the caller's environment
// and directory.
const command = windowsMode === 'wine' ? path.join(repoRoot, 'tests', 'support', 'command-under-test.mjs') : binary;
const wine = ['CORVENDALE_WINE', 'CORVENDALE_WINDOWS_TOOLS', 'CORVENDALE_BIN', 'WINEPREFIX', 'WINEDEBUG', 'WINEDLLOVERRIDES', 'WINESERVER'];

// Runs the caller for a home, in a working directory (or through a launcher that makes one);
// resolves { code, stdout, stderr }.
function runCaller(home, args, { cwd = home.dir, launcher = [] } = {}) {
  const env = { ...baseEnv(), ...ctx.platform.clientEnv(), HOME: home.dir, CORVENDALE_AUTH: command };
  for (const k of wine) if (process.env[k] !== undefined) env[k] = process.env[k];
  if (windowsMode === 'native') {
    // On Windows the home is USERPROFILE, and the system's own variables stay.
    env.USERPROFILE = home.dir;
    for (const k of windowsInherited) if (process.env[k] !== undefined) env[k] = process.env[k];
  }
  const words = [...launcher, process.execPath, caller, '-host', T, ...args];
  return new Promise((resolve) => {
    const child = spawn(words[0], words.slice(1), { env, cwd, stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.setEncoding('utf8').on('data', (d) => (stdout += d));
    child.stderr.setEncoding('utf8').on('data', (d) => (stderr += d));
    const limit = setTimeout(() => child.kill('SIGKILL'), 100_000);
    child.on('close', (code) => {
      clearTimeout(limit);
      resolve({ code, stdout, stderr });
    });
  });
}

for (const storage of ['file', 'keyring']) {
  test(`signs in with "${storage}" storage in its working directory and reads the token through -token`, { timeout: 120_000 }, async () => {
    const c = ctx.caller();
    const work = path.join(c.home.dir, 'work');
    mkdirSync(work);
    const r = await runCaller(c.home, ['-storage', storage], { cwd: work });
    assert.equal(r.code, 0, r.stderr);
    const out = JSON.parse(r.stdout);
    assert.ok(validId(out.connection), r.stdout);
    assert.equal(out.storage, storage);
    const token = JSON.parse(c.record('connections', out.connection, storage)).access_token;
    assert.equal(out.token_bytes, token.length, 'the caller read the stored token');
    assert.ok(!r.stderr.includes(token) && !r.stdout.includes(token), 'the caller shows no token');
    assert.match(r.stderr, /open this URL in the browser to sign in: https:\/\/login\.corvendale\.example\/authorize\?/);
    // No -project was passed: the command took its own working directory for the key.
    const projects = Object.keys(c.config().projects);
    assert.equal(projects.length, 1);
    assert.ok(projects[0].endsWith(windowsMode ? '\\work' : '/work'), projects[0]);
    c.harvest();
  });
}

test('two directories whose names are no UTF-8 do not share a key: each is refused', { timeout: 60_000 }, async () => {
  const c = ctx.caller();
  for (const name of ['\\377', '\\376']) {
    // Node cannot name such a directory: a shell makes it and starts the caller there.
    const r = await runCaller(c.home, ['-storage', 'file'], {
      launcher: ['sh', '-c', `d="$HOME/$(printf '${name}')" && mkdir -p "$d" && cd "$d" && exec "$@"`, 'in-dir'],
    });
    assert.equal(r.code, 2, `${r.stdout}${r.stderr}`);
    assert.match(r.stderr, /refused the command line/);
  }
  assert.equal(c.config(), undefined, 'no project was stored under either name');
});

test('gives up on "busy" after the bound it was given', { timeout: 60_000 }, async () => {
  const c = ctx.caller();
  await c.expect(['-set-default-storage', 'file'], { status: 'default_storage_set', default_storage: 'file' }, { raw: true });
  const held = await holdLock(c.home.file('config.lock'));
  try {
    const r = await runCaller(c.home, ['-project', 'p', '-max-retries', '2']);
    assert.equal(r.code, 1, r.stderr);
    assert.equal((r.stderr.match(/busy: the same step again in 3 s/g) ?? []).length, 2, r.stderr);
    assert.match(r.stderr, /busy 2 times in a row; giving up/);
  } finally {
    await held.release();
  }
});

secretScan(ctx);
