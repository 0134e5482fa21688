// Hostile local state: a state directory, lock file, configuration or record that is a link, a
// FIFO, a device, a file of another owner or one that others may read, placed there before a run
// or swapped in while runs go on. Each is refused with "storage_error"; nothing is read through
// it and nothing is written outside the state directory.
import test from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFile, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import * as h from '../lib/harness.js';
import { LocalPlatform } from '../lib/platform.js';

const root = process.getuid() === 0;
const nobody = 65534;
const project = '/home/user/src/hostile';
const status = ['-host', h.testHost, '-project', project];

// A home with a valid state directory (default storage "file", one connection used by another
// project, its token record) and, beside it, an owner-only "outside" directory whose
// configuration says "keyring": an answer that shows "keyring" was read through a link.
function arrange() {
  const home = new h.Home();
  const { state } = home;
  const conn = h.identifier();
  h.writeConfig(state, {
    default_storage: 'file',
    projects: { '/home/user/src/other': { test: conn } },
    connections: { [conn]: { environment: 'test', storage: 'file' } },
  });
  h.writeRecord(state, 'connections', conn, { access_token: 'inside-token' });
  fs.closeSync(fs.openSync(path.join(state, 'config.lock'), 'w', 0o600));
  const outside = path.join(home.dir, 'outside');
  h.writeConfig(outside, { default_storage: 'keyring' });
  h.writeRecord(outside, 'connections', conn, { access_token: 'outside-token' });
  fs.closeSync(fs.openSync(path.join(outside, 'config.lock'), 'w', 0o600));
  return { home, state, outside, conn };
}

const replaceWith = (p, make) => {
  fs.rmSync(p, { recursive: true, force: true });
  make(p);
};
const fifo = (p) => execFileSync('mkfifo', ['-m', '600', p]);
const device = (major, minor) => (p) => execFileSync('mknod', ['-m', '600', p, 'c', String(major), String(minor)]);
const link = (to) => (p) => fs.symlinkSync(to, p);
const chown = (p) => fs.chownSync(p, nobody, nobody);
const acl = (p) => execFileSync('setfacl', ['-m', `u:${nobody}:r`, p]);

// Each case: what to place (given the arranged home), which run, and whether it needs root.
const cases = [
  ['state directory is a link to an owner-only directory', (a) => replaceWith(a.state, link(a.outside))],
  ['state directory is a regular file', (a) => replaceWith(a.state, (p) => fs.writeFileSync(p, '{}', { mode: 0o600 }))],
  ['state directory is a FIFO', (a) => replaceWith(a.state, fifo)],
  ['state directory belongs to another user', (a) => chown(a.state), { root: true }],
  ['state directory is open to the group', (a) => fs.chmodSync(a.state, 0o750)],
  ['state directory carries an ACL entry for another user', (a) => acl(a.state)],
  ['lock file is a link to an owner-only file', (a) => replaceWith(path.join(a.state, 'config.lock'), link(path.join(a.outside, 'config.lock')))],
  ['lock file is a dangling link', (a) => replaceWith(path.join(a.state, 'config.lock'), link(path.join(a.outside, 'made-through-link')))],
  ['lock file is a FIFO', (a) => replaceWith(path.join(a.state, 'config.lock'), fifo)],
  ['lock file is a device', (a) => replaceWith(path.join(a.state, 'config.lock'), device(1, 3)), { root: true }],
  ['lock file is a directory', (a) => replaceWith(path.join(a.state, 'config.lock'), (p) => fs.mkdirSync(p, { mode: 0o700 }))],
  ['lock file belongs to another user', (a) => chown(path.join(a.state, 'config.lock')), { root: true }],
  ['lock file is readable by others', (a) => fs.chmodSync(path.join(a.state, 'config.lock'), 0o644)],
  ['configuration is a link to an owner-only file', (a) => replaceWith(path.join(a.state, 'config.json'), link(path.join(a.outside, 'config.json')))],
  ['configuration is a FIFO', (a) => replaceWith(path.join(a.state, 'config.json'), fifo)],
  ['configuration is an endless device', (a) => replaceWith(path.join(a.state, 'config.json'), device(1, 5)), { root: true }],
  ['configuration is a directory', (a) => replaceWith(path.join(a.state, 'config.json'), (p) => fs.mkdirSync(p, { mode: 0o700 }))],
  ['configuration belongs to another user', (a) => chown(path.join(a.state, 'config.json')), { root: true }],
  ['configuration is readable by the group', (a) => fs.chmodSync(path.join(a.state, 'config.json'), 0o640)],
  ['configuration carries an ACL entry for another user', (a) => acl(path.join(a.state, 'config.json'))],
];

// Runs that read (a report) and runs that write (a disconnect saves the configuration).
const runs = [
  ['report', status],
  ['disconnect', [...status, '-disconnect']],
];

for (const [name, place, opts = {}] of cases) {
  for (const [kind, args] of runs) {
    test(`${name}: ${kind} answers storage_error`, { skip: opts.root && !root ? 'needs root' : false }, async () => {
      const a = arrange();
      place(a);
      const outsideBefore = h.snapshot(a.outside);
      const stateBefore = h.snapshot(a.state);
      const r = await h.run(args, { home: a.home, timeout: 20000 });
      assert.deepEqual(h.assertAnswered(r, name), { status: 'storage_error', environment: 'test' });
      assert.deepEqual(h.snapshot(a.outside), outsideBefore, 'something was written outside the state directory');
      // A refused run changes nothing it could not trust, apart from making the lock file.
      const after = h.snapshot(a.state);
      delete after['config.lock'];
      delete stateBefore['config.lock'];
      assert.deepEqual(after, stateBefore, 'the refused run changed the state directory');
      a.home.remove();
    });
  }
}

// Records: the token record of a connection that -use would take over, and its directories.
const recordCases = [
  ['token record is a link to an owner-only file', (a, dir) => replaceWith(path.join(dir, 'oauth.json'), link(path.join(a.outside, 'connections', a.conn, 'oauth.json')))],
  ['token record is a FIFO', (a, dir) => replaceWith(path.join(dir, 'oauth.json'), fifo)],
  ['token record is an endless device', (a, dir) => replaceWith(path.join(dir, 'oauth.json'), device(1, 5)), { root: true }],
  ['token record belongs to another user', (a, dir) => chown(path.join(dir, 'oauth.json')), { root: true }],
  ['token record is readable by others', (a, dir) => fs.chmodSync(path.join(dir, 'oauth.json'), 0o604)],
  ['record directory is a link', (a, dir) => replaceWith(dir, link(path.join(a.outside, 'connections', a.conn)))],
  ['record directory is open to others', (a, dir) => fs.chmodSync(dir, 0o705)],
  ['kind directory is a link', (a, dir) => replaceWith(path.dirname(dir), link(path.join(a.outside, 'connections')))],
];
for (const [name, place, opts = {}] of recordCases) {
  test(`${name}: -use answers storage_error`, { skip: opts.root && !root ? 'needs root' : false }, async () => {
    const a = arrange();
    place(a, path.join(a.state, 'connections', a.conn));
    const outsideBefore = h.snapshot(a.outside);
    const configBefore = fs.readFileSync(path.join(a.state, 'config.json'), 'utf8');
    // Refused before any request: no proxy is set, so a request could only fail otherwise.
    const r = await h.run([...status, '-use', a.conn], { home: a.home, timeout: 20000 });
    assert.deepEqual(h.assertAnswered(r, name), { status: 'storage_error', environment: 'test' });
    assert.deepEqual(h.snapshot(a.outside), outsideBefore);
    assert.equal(fs.readFileSync(path.join(a.state, 'config.json'), 'utf8'), configBefore);
    a.home.remove();
  });
}

// Writes: a sign-in's attempt record goes under attempts/; a link there is refused before the
// record is written, and the configuration stays as it was.
test('attempt records\' directory is a link: a start answers storage_error and writes nothing through it', async () => {
  const platform = await LocalPlatform.start({ approveAfterPolls: 1, account: 'qo-reliability' });
  try {
    const a = arrange();
    fs.mkdirSync(path.join(a.outside, 'attempts'), { mode: 0o700 });
    fs.symlinkSync(path.join(a.outside, 'attempts'), path.join(a.state, 'attempts'));
    const outsideBefore = h.snapshot(a.outside);
    const configBefore = fs.readFileSync(path.join(a.state, 'config.json'), 'utf8');
    const r = await h.run([...status, '-storage', 'file'], { home: a.home, platform });
    assert.deepEqual(h.assertAnswered(r, 'start'), { status: 'storage_error', environment: 'test' });
    assert.equal(platform.counts.start, 1, 'the session was opened first');
    assert.deepEqual(h.snapshot(a.outside), outsideBefore);
    assert.equal(fs.readFileSync(path.join(a.state, 'config.json'), 'utf8'), configBefore);
    a.home.remove();
  } finally {
    await platform.stop();
  }
});

// What a run reads is bounded: a file of 8 GiB (sparse, so it costs no disk) is refused at once,
// with its record, under a memory limit far below its size, never read until memory runs out.
const instrumented = fs.readFileSync(h.binary).includes('libasan');
function runUnderMemoryLimit(home, args, kib) {
  return new Promise((resolve) => {
    const env = { ...h.baseEnv(), HOME: home.dir, HTTPS_PROXY: 'http://127.0.0.1:9' };
    execFile('sh', ['-c', `ulimit -v ${kib} && exec "$@"`, 'sh', h.binary, ...args], { env, cwd: home.dir, timeout: 20000 }, (err, stdout, stderr) => {
      const code = err ? err.code : 0;
      const signal = err ? err.signal : null;
      let record;
      try {
        record = stdout.endsWith('\n') && stdout.indexOf('\n') === stdout.length - 1 ? JSON.parse(stdout) : undefined;
      } catch {}
      resolve({ stdout, stderr, code: typeof code === 'number' ? code : null, signal, record });
    });
  });
}
const sparse = (p) => {
  fs.rmSync(p, { force: true });
  fs.writeFileSync(p, '', { mode: 0o600 });
  fs.truncateSync(p, 8 * 2 ** 30);
};
for (const [name, place, args] of [
  ['configuration of 8 GiB', (a) => sparse(path.join(a.state, 'config.json')), status],
  ['token record of 8 GiB', (a) => sparse(path.join(a.state, 'connections', a.conn, 'oauth.json')), (a) => [...status, '-use', a.conn]],
]) {
  test(`${name}: storage_error at once, within a memory limit of 512 MiB`, { skip: instrumented && 'a sanitized build reserves more address space than the limit' }, async () => {
    const a = arrange();
    place(a);
    const r = await runUnderMemoryLimit(a.home, typeof args === 'function' ? args(a) : args, 512 * 1024);
    assert.equal(r.stderr, '', 'nothing on standard error');
    assert.deepEqual(h.assertAnswered(r, name), { status: 'storage_error', environment: 'test' });
    a.home.remove();
  });
}

// A -use run held at its account check: it has checked the state directory and holds the lock.
// Resolves { done (the run's result), release() }.
async function heldUse(platform, home, args) {
  let release;
  const gate = new Promise((r) => (release = r));
  let arrived;
  const inFlight = new Promise((r) => (arrived = r));
  platform.service.script.push('account', async () => {
    arrived();
    await gate;
    return undefined;
  });
  const done = h.run(args, { home, platform, timeout: 20000 });
  const first = await Promise.race([inFlight.then(() => 'held'), done.then(() => 'ended')]);
  assert.equal(first, 'held', 'the run reached the account check');
  return { done, release };
}

// arrange(), with a token that the platform's account service accepts.
function arrangeAccepted(platform) {
  const a = arrange();
  h.writeRecord(a.state, 'connections', a.conn, { access_token: platform.issueToken() });
  return a;
}

test('state directory moved away and a directory open to everyone put in its place while a run holds the lock: the run stays in the one it checked', async () => {
  const platform = await LocalPlatform.start({ account: 'qo-reliability' });
  try {
    const a = arrangeAccepted(platform);
    const held = await heldUse(platform, a.home, [...status, '-use', a.conn]);
    const checked = `${a.state}.checked`;
    fs.renameSync(a.state, checked);
    fs.mkdirSync(a.state);
    fs.chmodSync(a.state, 0o777);
    held.release();
    const rec = h.assertAnswered(await held.done, '-use');
    assert.deepEqual(rec, { status: 'connected', environment: 'test', connection: a.conn, storage: 'file' });
    assert.deepEqual(fs.readdirSync(a.state), [], 'something was written into the directory put in place');
    const saved = JSON.parse(fs.readFileSync(path.join(checked, 'config.json'), 'utf8'));
    assert.equal(saved.projects[project].test, a.conn, 'the answer is saved where the lock is');
    a.home.remove();
  } finally {
    await platform.stop();
  }
});

// Run A holds the lock while it waits for the service; config.lock goes; run B locks the new
// file and saves. A must not save over B's change: it answers "busy" and writes nothing.
for (const [name, swap] of [
  ['deleted', (p) => fs.rmSync(p)],
  ['replaced by another file', (p) => {
    fs.writeFileSync(`${p}.new`, '', { mode: 0o600 });
    fs.renameSync(`${p}.new`, p);
  }],
]) {
  test(`lock file ${name} while a run holds it: the holder answers busy and the next run's change survives`, async () => {
    const platform = await LocalPlatform.start({ account: 'qo-reliability' });
    try {
      const a = arrangeAccepted(platform);
      const held = await heldUse(platform, a.home, [...status, '-use', a.conn]);
      swap(path.join(a.state, 'config.lock'));
      const b = await h.run(['-set-default-storage', 'keyring'], { home: a.home, platform });
      assert.deepEqual(h.assertAnswered(b, 'the next run'), { status: 'default_storage_set', default_storage: 'keyring' });
      held.release();
      const rec = h.assertAnswered(await held.done, 'the holder');
      assert.deepEqual(rec, { status: 'busy', environment: 'test', retry_after: 3 });
      const saved = JSON.parse(fs.readFileSync(path.join(a.state, 'config.json'), 'utf8'));
      assert.equal(saved.default_storage, 'keyring', 'the next run\'s change was lost');
      assert.equal(saved.projects[project], undefined, 'the holder saved after all');
      a.home.remove();
    } finally {
      await platform.stop();
    }
  });
}

// Swaps target between a trusted file and each hostile form in turn, for a bounded time, in a
// process of its own so that the swaps go on while the command runs.
function swapper(target, forms, seconds) {
  const script = `
    const fs = require('fs'); const { execFileSync } = require('child_process');
    const [target, forms, seconds] = JSON.parse(process.argv[1]);
    const end = Date.now() + seconds * 1000; let i = 0;
    const tmp = target + '.swap';
    while (Date.now() < end) {
      const f = forms[i++ % forms.length];
      fs.rmSync(tmp, { recursive: true, force: true });
      if (f.copy) fs.copyFileSync(f.copy, tmp);
      else if (f.link) fs.symlinkSync(f.link, tmp);
      else if (f.fifo) execFileSync('mkfifo', ['-m', '600', tmp]);
      else if (f.dir) fs.cpSync(f.dir, tmp, { recursive: true });
      // A directory and a non-directory cannot replace each other by one rename: the old one
      // is moved aside first (never deleted in place, as a run may be writing into it).
      try { fs.renameSync(tmp, target); } catch {
        try { fs.renameSync(target, target + '.old' + i); } catch {}
        try { fs.renameSync(tmp, target); } catch {}
      }
    }`;
  return spawn(process.execPath, ['-e', script, JSON.stringify([target, forms, seconds])], { stdio: ['ignore', 'ignore', 'inherit'] });
}

// Runs the command again and again while the swapper works (at most count runs); returns every
// record, having checked that the swaps did meet the runs: some answered normally, some were
// refused.
async function runsDuring(child, home, args, count, normal) {
  const records = [];
  let done = false;
  const exited = new Promise((resolve) => child.on('exit', resolve));
  exited.then(() => (done = true));
  for (let i = 0; i < count && !done; i++) {
    const r = await h.run(args, { home, timeout: 15000 });
    records.push(h.assertAnswered(r, `run ${i}`));
  }
  child.kill();
  await exited; // no swap may go on while the test cleans up
  const words = records.map((r) => r.status);
  assert.ok(words.includes('storage_error') && words.includes(normal), `the swaps met no run: ${[...new Set(words)]}`);
  return records;
}

test('configuration swapped for a link, a FIFO and back while reports run', async () => {
  const a = arrange();
  const trusted = path.join(a.home.dir, 'trusted.json');
  fs.copyFileSync(path.join(a.state, 'config.json'), trusted);
  const child = swapper(path.join(a.state, 'config.json'), [{ copy: trusted }, { link: path.join(a.outside, 'config.json') }, { copy: trusted }, { fifo: true }], 8);
  const records = await runsDuring(child, a.home, status, 2000, 'unconfigured');
  const words = new Set(records.map((r) => JSON.stringify(r)));
  for (const w of words) {
    assert.ok(
      w === JSON.stringify({ status: 'unconfigured', environment: 'test', default_storage: 'file' }) ||
        w === JSON.stringify({ status: 'storage_error', environment: 'test' }) ||
        w === JSON.stringify({ status: 'unconfigured', environment: 'test' }), // between rm and rename: no file
      `unexpected answer ${w}`,
    );
  }
  a.home.remove();
});

test('lock file swapped for a dangling link and back while disconnects run', async () => {
  const a = arrange();
  const trusted = path.join(a.home.dir, 'trusted.lock');
  fs.writeFileSync(trusted, '', { mode: 0o600 });
  const through = path.join(a.outside, 'made-through-link');
  const child = swapper(path.join(a.state, 'config.lock'), [{ copy: trusted }, { link: through }], 6);
  const outsideBefore = h.snapshot(a.outside);
  const records = await runsDuring(child, a.home, [...status, '-disconnect'], 2000, 'disconnected');
  // A run that opened the lock file just before it was replaced finds, once it holds the lock,
  // that the file is no longer the one at config.lock: another run may lock that one, so "busy".
  for (const r of records) assert.ok(['disconnected', 'storage_error', 'busy'].includes(r.status), JSON.stringify(r));
  assert.equal(fs.existsSync(through), false, 'a lock file was made through the link');
  assert.deepEqual(h.snapshot(a.outside), outsideBefore);
  a.home.remove();
});

test('token record swapped for a link, a FIFO and back while -use runs', async () => {
  const a = arrange();
  const dir = path.join(a.state, 'connections', a.conn);
  const trusted = path.join(a.home.dir, 'trusted-token.json');
  fs.copyFileSync(path.join(dir, 'oauth.json'), trusted);
  const child = swapper(path.join(dir, 'oauth.json'), [{ copy: trusted }, { link: path.join(a.outside, 'connections', a.conn, 'oauth.json') }, { fifo: true }], 6);
  // Without a proxy a token that was read leads to a failed request ("unavailable"); every
  // refused read is "storage_error". Neither may hang.
  const records = await runsDuring(child, a.home, [...status, '-use', a.conn], 2000, 'unavailable');
  for (const r of records) assert.ok(['unavailable', 'storage_error'].includes(r.status), JSON.stringify(r));
  a.home.remove();
});

// The state directory itself swapped for a link to the owner-only directory beside it and back,
// so that runs meet the link after their own check of the directory: every later step through
// it is refused, and nothing is read or written in the link's target.
for (const [kind, args, normal] of [
  ['reports', status, 'unconfigured'],
  ['disconnects', [...status, '-disconnect'], 'disconnected'],
]) {
  test(`state directory swapped for a link and back while ${kind} run`, async () => {
    const a = arrange();
    const trusted = path.join(a.home.dir, 'trusted-state');
    fs.cpSync(a.state, trusted, { recursive: true });
    const outsideBefore = h.snapshot(a.outside);
    const child = swapper(a.state, [{ dir: trusted }, { link: a.outside }], 6);
    const records = await runsDuring(child, a.home, args, 2000, normal);
    for (const r of records) {
      // Between moving the old directory aside and renaming the new one in, a run may find none
      // and make a fresh, empty one.
      const fresh = kind === 'reports' && JSON.stringify(r) === JSON.stringify({ status: 'unconfigured', environment: 'test' });
      assert.ok(fresh || (r.status === normal && r.default_storage !== 'keyring') || r.status === 'storage_error', JSON.stringify(r));
    }
    assert.deepEqual(h.snapshot(a.outside), outsideBefore, 'something was written through the link');
    a.home.remove();
  });
}
