// The kit for people who build callers: scripts/local-platform.sh started as an integrator starts
// it, and the example caller signing in against it, in both storages and both approval modes.
// Ctrl-C must stop the platform and leave nothing behind.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, lstatSync, mkdtempSync, readdirSync, readFileSync, renameSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { baseEnv, binary, keyringAvailable, validId } from '../lib/harness.js';
import { repoRoot } from '../lib/environments.js';

const host = 'test.corvendale.example';
const script = path.join(repoRoot, 'scripts', 'local-platform.sh');
const caller = path.join(repoRoot, 'examples', 'caller.mjs');

// Starts the tool; resolves once it has printed its variables, with them parsed.
async function startPlatform(flags = []) {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'corvendale-lp-'));
  const exportsFile = path.join(dir, 'exports.sh');
  const child = spawn('bash', [script, '--exports-file', exportsFile, ...flags], {
    env: baseEnv(),
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  let out = '';
  child.stdout.setEncoding('utf8').on('data', (d) => (out += d));
  child.stderr.setEncoding('utf8').on('data', (d) => (out += d));
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  const deadline = Date.now() + 20_000;
  while (!/^export HOME=/m.test(out)) {
    if (Date.now() > deadline || child.exitCode !== null) throw new Error(`local-platform did not start: ${out}`);
    await new Promise((r) => setTimeout(r, 50));
  }
  const vars = {};
  for (const m of out.matchAll(/^export (\w+)='([^']*)'$/gm)) vars[m[1]] = m[2];
  assert.deepEqual(Object.keys(vars).sort(), ['HOME', 'HTTPS_PROXY', 'SSL_CERT_FILE']);
  assert.equal(readFileSync(exportsFile, 'utf8').trim(), out.match(/^export [\s\S]*?^export HOME=.*$/m)[0]);
  return { child, vars, exited, dir, exportsFile, output: () => out };
}

const listening = (port) =>
  new Promise((resolve) => {
    const s = net.connect({ host: '127.0.0.1', port }, () => {
      s.destroy();
      resolve(true);
    });
    s.on('error', () => resolve(false));
  });

// Ctrl-C: the tool ends by itself, its port is closed, and the authority, the throwaway home and
// the exports file are gone.
async function interrupt(p) {
  const port = Number(new URL(p.vars.HTTPS_PROXY).port);
  assert.ok(await listening(port), 'the proxy listens while the tool runs');
  p.child.kill('SIGINT');
  const end = await p.exited;
  assert.deepEqual(end, { code: 0, signal: null }, p.output());
  assert.equal(await listening(port), false, 'nothing listens after Ctrl-C');
  for (const left of [p.vars.HOME, path.dirname(p.vars.SSL_CERT_FILE), p.exportsFile]) {
    assert.equal(existsSync(left), false, `${left} is left behind`);
  }
  rmSync(p.dir, { recursive: true, force: true });
}

// Runs the example caller with the tool's variables; resolves { code, stdout, stderr }.
function runCaller(p, args, { onStderr, trace, command = binary } = {}) {
  return new Promise((resolve) => {
    const child = spawn(process.execPath, [caller, '-host', host, ...args], {
      env: { ...baseEnv(), ...p.vars, CORVENDALE_AUTH: command, ...(trace ? { CORVENDALE_TRACE: trace } : {}) },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let stdout = '';
    let stderr = '';
    child.stdout.setEncoding('utf8').on('data', (d) => (stdout += d));
    child.stderr.setEncoding('utf8').on('data', (d) => {
      stderr += d;
      onStderr?.(stderr);
    });
    const limit = setTimeout(() => child.kill('SIGKILL'), 60_000);
    child.on('close', (code) => {
      clearTimeout(limit);
      resolve({ code, stdout, stderr });
    });
  });
}

function assertConnected(r, storage) {
  assert.equal(r.code, 0, r.stderr);
  const out = JSON.parse(r.stdout);
  r.connection = out.connection;
  assert.ok(validId(out.connection), r.stdout);
  assert.equal(out.storage, storage);
  assert.equal(out.token_bytes, 43, 'the caller read the stored token');
  assert.match(r.stderr, /open this URL in the browser to sign in: https:\/\/login\.corvendale\.example\/authorize\?/);
}

const storages = ['file', ...(keyringAvailable() ? ['keyring'] : [])];

test('the example caller signs in against the local platform that approves by itself', { timeout: 120_000 }, async (t) => {
  if (storages.length === 1) t.diagnostic('keyring skipped: no session bus with a Secret Service (scripts/with-keyring.sh)');
  const p = await startPlatform();
  try {
    for (const storage of storages) {
      // The runs of the caller keep a trace, which must hold neither the token nor a query.
      const trace = path.join(p.dir, `${storage}.trace`);
      const r = await runCaller(p, ['-project', `proj-${storage}`, '-storage', storage], { trace });
      assertConnected(r, storage);
      const text = readFileSync(trace, 'utf8');
      assert.match(text, /record: \{"status":"connected"/);
      assert.ok(!/Bearer|access_token|code_challenge=|state=/.test(text), text);
      if (storage === 'file') {
        const token = JSON.parse(readFileSync(path.join(p.vars.HOME, '.qocorvendale', 'connections', r.connection, 'oauth.json'), 'utf8')).access_token;
        assert.ok(!text.includes(token), 'the token is in the trace');
      }
    }
  } finally {
    await interrupt(p);
  }
});

test('with approval on a command the caller waits until the URL it showed is approved', { timeout: 120_000 }, async () => {
  const p = await startPlatform(['--approve', 'manual']);
  try {
    let sent = false;
    const r = await runCaller(p, ['-project', 'manual', '-storage', 'file'], {
      onStderr: (text) => {
        const m = /sign in: (\S+)/.exec(text);
        // Approved a few seconds later, so the caller's loop really waits on "pending".
        if (m && !sent) {
          sent = true;
          setTimeout(() => p.child.stdin.write(`approve ${m[1]}\n`), 4_000);
        }
      },
    });
    assertConnected(r, 'file');
    assert.match(p.output(), /^approved$/m);
  } finally {
    await interrupt(p);
  }
});

test('a token record that another program rewrote is refused by the command, never quoted by the caller', { timeout: 120_000 }, async () => {
  // The command as the caller runs it, followed by a program that rewrites the record it just
  // stored with the token in single quotes, as a hand edit would: no JSON any more, and a parse
  // error would quote the text around the token. The command's -token answers "storage_error",
  // and the caller says so without quoting anything of the record.
  const p = await startPlatform();
  const command = path.join(p.dir, 'rewriting-command.sh');
  writeFileSync(
    command,
    `#!/bin/sh
umask 077
out=$("${binary}" "$@"); code=$?
id=$(printf '%s' "$out" | sed -n 's/.*"status":"connected".*"connection":"\\([^"]*\\)".*/\\1/p')
if [ -n "$id" ]; then
  record="$HOME/.qocorvendale/connections/$id/oauth.json"
  sed 's/:"/:\\x27/; s/"}/\\x27}/' "$record" > "$record.edited" && mv "$record.edited" "$record"
fi
printf '%s\\n' "$out"; exit $code
`,
    { mode: 0o700 },
  );
  try {
    const r = await runCaller(p, ['-project', 'rewritten', '-storage', 'file'], { command });
    assert.equal(r.code, 1, r.stderr);
    assert.equal(r.stdout, '');
    const connection = readdirSync(path.join(p.vars.HOME, '.qocorvendale', 'connections'))[0];
    const edited = readFileSync(path.join(p.vars.HOME, '.qocorvendale', 'connections', connection, 'oauth.json'), 'utf8');
    const token = /^\{"access_token":'([^']{20,})'\}$/.exec(edited)?.[1];
    assert.ok(token, `the record was rewritten: ${edited}`);
    assert.ok(!r.stderr.includes(token.slice(0, 6)), `the caller quoted the token: ${r.stderr}`);
    assert.match(r.stderr, /-token answered "storage_error"/);
  } finally {
    await interrupt(p);
  }
});

// Runs the tool to its end, or stops it after 20 seconds; resolves { code, stdout, stderr }.
function runTool(args) {
  return new Promise((resolve) => {
    const child = spawn('bash', [script, ...args], { env: baseEnv(), stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.setEncoding('utf8').on('data', (d) => (stdout += d));
    child.stderr.setEncoding('utf8').on('data', (d) => (stderr += d));
    const limit = setTimeout(() => child.kill('SIGINT'), 20_000);
    child.on('close', (code) => {
      clearTimeout(limit);
      resolve({ code, stdout, stderr });
    });
  });
}

test('the tool refuses an unknown argument and starts nothing', async () => {
  const r = await runTool(['--approve', 'sometimes']);
  assert.equal(r.code, 2);
  assert.match(r.stderr, /--approve takes auto or manual/);
});

test('the tool refuses an exports file that is there already, a link included, and leaves it as it was', { timeout: 120_000 }, async () => {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'corvendale-lp-'));
  // Each case puts something at the exports file's path, which must be there as it was afterwards.
  const cases = [
    { name: 'a file', put: (at) => writeFileSync(at, 'mine\n') },
    { name: 'a link to a file', put: (at, target) => (writeFileSync(target, 'mine\n'), symlinkSync(target, at)) },
    { name: 'a link to nothing', put: (at, target) => symlinkSync(target, at), dangling: true },
  ];
  try {
    for (const [i, { name, put, dangling }] of cases.entries()) {
      const at = path.join(dir, `exports-${i}.sh`);
      const target = path.join(dir, `target-${i}`);
      put(at, target);
      const before = lstatSync(at);
      const r = await runTool(['--exports-file', at]);
      assert.equal(r.code, 1, `${name}: ${r.stdout}${r.stderr}`);
      assert.ok(r.stderr.includes(`--exports-file ${at} exists already`), `${name}: ${r.stderr}`);
      assert.doesNotMatch(r.stdout, /^export /m, `${name}: the platform started`);
      const after = lstatSync(at);
      assert.deepEqual([after.ino, after.isSymbolicLink()], [before.ino, before.isSymbolicLink()], `${name} was replaced`);
      if (dangling) assert.equal(existsSync(target), false, `${name}: the link was followed`);
      else assert.equal(readFileSync(at, 'utf8'), 'mine\n', `${name}: written through`);
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('on stop the tool removes the exports file it made, and only that', { timeout: 60_000 }, async () => {
  const p = await startPlatform();
  // Another program puts a file of its own where the exports file was.
  writeFileSync(`${p.exportsFile}.other`, 'not the tool\'s\n');
  renameSync(`${p.exportsFile}.other`, p.exportsFile);
  p.child.kill('SIGINT');
  assert.deepEqual(await p.exited, { code: 0, signal: null }, p.output());
  assert.equal(readFileSync(p.exportsFile, 'utf8'), "not the tool's\n");
  rmSync(p.dir, { recursive: true, force: true });
});
