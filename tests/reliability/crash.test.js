// Runs killed with SIGKILL at random moments while sign-ins, reuses, disconnects, reports and
// sweeps go on against a local platform. After every kill config.json holds a complete, valid
// configuration (its old or its new content, never a mix), names no connection without its
// token record (a file, or an item of the Secret Service), and the next runs answer normally.
// Runs that crash leave no core dump, and a run that runs out of memory still answers.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import * as h from '../lib/harness.js';
import { LocalPlatform } from '../lib/platform.js';

const seconds = Number(process.env.CORVENDALE_CRASH_SECONDS || 40);
const drivers = 4;
const projects = ['/p/0', '/p/1', '/p/2'];
const host = ['-host', h.testHost];

// What an undisturbed run of each operation may answer. A resume may also find that a killed
// run ended its attempt ("no_attempt") or moved the project's connection ("changed").
const operations = {
  signIn: { args: (p, s, storage) => ['-project', p, '-storage', storage, '-replace'], answers: ['pending'] },
  resume: { args: (p) => ['-project', p, '-resume'], answers: ['pending', 'connected', 'no_attempt', 'changed'] },
  use: { args: (p, s) => ['-project', p, '-use', s, '-replace'], answers: ['connected', 'confirmation_required'] },
  disconnect: { args: (p) => ['-project', p, '-disconnect'], answers: ['disconnected'] },
  report: { args: (p) => ['-project', p], answers: ['configured', 'unconfigured', 'pending'] },
};
const names = Object.keys(operations);

// Adds attempts of other projects that expired long ago, for the next run's sweep.
function addExpired(state, count) {
  const file = path.join(state, 'config.json');
  const c = JSON.parse(fs.readFileSync(file, 'utf8'));
  for (let i = 0; i < count; i++) {
    const id = h.identifier();
    c.pending[`/stale/${id.slice(0, 8)}`] = { test: { id, storage: 'file', expires_at: 1000 } };
    h.writeRecord(state, 'attempts', id, { host: h.testHost, session_id: h.identifier(), state: `${h.identifier()}.${h.identifier()}`, verifier: h.identifier(), proof: h.identifier(), previous: '' });
  }
  h.writeConfig(state, c);
}

// The temporaries ("." + Identifier) anywhere in the state directory.
function temporaries(state) {
  const found = [];
  const walk = (dir) => {
    for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
      if (e.isDirectory()) walk(path.join(dir, e.name));
      else if (/^\.[A-Za-z0-9_-]{43}$/.test(e.name)) found.push(path.relative(state, path.join(dir, e.name)));
    }
  };
  walk(state);
  return found;
}

// One caller's sequence of runs in a home of its own; sign-ins keep their records in storage.
async function driver(platform, deadline, stats, storage) {
  const home = new h.Home();
  const { state } = home;
  const shared = h.identifier();
  h.writeConfig(state, { connections: { [shared]: { environment: 'test', storage: 'file' } }, projects: { '/seed': { test: shared } } });
  h.writeRecord(state, 'connections', shared, { access_token: platform.issueToken() });
  const typical = Object.fromEntries(names.map((n) => [n, 20])); // ms, learnt from undisturbed runs
  const knownTokens = new Set();
  const view = async () => (storage === 'keyring' ? { keyringHas: await h.keyringView(state, knownTokens) } : {});
  if (storage !== 'file') {
    // One undisturbed sign-in first, so that a connection of this storage is checked after
    // every kill that follows.
    const go = (args) => h.run([...host, '-project', '/first', ...args], { home, platform });
    assert.equal(h.assertAnswered(await go(['-storage', storage]), 'first sign-in').status, 'pending');
    let rec;
    do rec = h.assertAnswered(await go(['-resume']), 'first resume');
    while (rec.status === 'pending');
    assert.equal(rec.status, 'connected', JSON.stringify(rec));
  }

  // A killed writer may leave a temporary (holding a token or a verifier, beside its target);
  // the next run that saves, here a disconnect of a project of its own, removes every one.
  const cleanedBySaving = async () => {
    stats.temporariesLeft += temporaries(state).length;
    const d = await h.run([...host, '-project', '/p/cleanup', '-disconnect'], { home, platform });
    assert.equal(h.assertAnswered(d, 'a saving run after a kill').status, 'disconnected');
    assert.deepEqual(temporaries(state), [], 'temporaries survived a later saving run');
  };

  while (Date.now() < deadline) {
    if (Math.random() < 0.1) addExpired(state, 1 + Math.floor(Math.random() * 3));
    const name = names[Math.floor(Math.random() * names.length)];
    const project = projects[Math.floor(Math.random() * projects.length)];
    const op = operations[name];
    const kill = Math.random() < 0.6;
    const before = h.readIfExists(path.join(state, 'config.json'));
    const r = await h.run([...host, ...op.args(project, shared, storage)], {
      home,
      platform,
      killAfter: kill ? Math.random() * typical[name] * 1.5 : undefined,
    });
    const killed = r.signal === 'SIGKILL';
    const after = h.readIfExists(path.join(state, 'config.json'));
    // The command never deletes config.json: a file that vanished is a lost configuration.
    assert.ok(before === undefined || after !== undefined, `config.json vanished during ${name}`);
    const seen = await view();
    let c;
    try {
      c = h.checkState(state, seen);
    } catch (e) {
      e.message += ` (after ${name} ${killed ? 'killed' : 'finished'}; before: ${JSON.stringify(before)})`;
      throw e;
    }
    if (killed) {
      stats.kills++;
      if (before !== after) stats.killedAfterChange++;
    } else {
      stats.finished++;
      typical[name] = 0.8 * typical[name] + 0.2 * Number(r.ended - r.started) / 1e6;
    }

    // A kill between removing an attempt record and saving the configuration without it leaves
    // the entry naming a missing record; a disconnect of the pair ends it.
    const orphans = h.attemptsWithoutRecord(state, c, seen);
    if (orphans.length) {
      assert.ok(killed, `${name} finished and left attempts without records: ${orphans}`);
      stats.entriesWithoutRecord++;
      for (const [p, envs] of Object.entries(c.pending)) {
        if (envs && envs.test && orphans.includes(envs.test.id)) {
          const d = await h.run([...host, '-project', p, '-disconnect'], { home, platform });
          assert.equal(h.assertAnswered(d, 'disconnect after kill').status, 'disconnected');
        }
      }
      const again = await view();
      assert.deepEqual(h.attemptsWithoutRecord(state, h.checkState(state, again), again), []);
      await cleanedBySaving();
      continue;
    }
    if (!killed) {
      const rec = h.assertAnswered(r, name);
      assert.ok(op.answers.includes(rec.status), `${name} answered ${r.stdout.trim()}`);
      assert.equal(rec.cleanup_pending, undefined, `${name}: ${r.stdout.trim()}`);
    } else {
      // The next run answers normally.
      const next = await h.run([...host, '-project', project], { home, platform });
      const rec = h.assertAnswered(next, `report after a killed ${name}`);
      assert.ok(operations.report.answers.includes(rec.status), `report after a killed ${name}: ${next.stdout.trim()}`);
      await cleanedBySaving();
    }
  }
  stats.keyringConnections += knownTokens.size;
  home.remove();
}

test(`runs killed at random for ${seconds} s`, { timeout: (seconds + 120) * 1000 }, async () => {
  const platform = await LocalPlatform.start({ approveAfterPolls: 1, account: 'qo-reliability' });
  const stats = { kills: 0, killedAfterChange: 0, finished: 0, entriesWithoutRecord: 0, keyringConnections: 0, temporariesLeft: 0 };
  const deadline = Date.now() + seconds * 1000;
  const keyring = h.keyringAvailable();
  try {
    // Sign-ins in "file" storage, and one caller in "keyring" where a Secret Service is at hand.
    const storages = Array.from({ length: drivers }, () => 'file');
    if (keyring) storages[0] = 'keyring';
    await Promise.all(storages.map((s) => driver(platform, deadline, stats, s)));
  } finally {
    await platform.stop();
  }
  console.log(`# ${stats.kills} runs killed (${stats.killedAfterChange} after changing config.json), ${stats.finished} finished, ${stats.entriesWithoutRecord} kills left an attempt entry without its record, ${stats.keyringConnections} keyring connections checked, ${stats.temporariesLeft} temporaries left by kills and removed by the next saving run`);
  assert.ok(stats.kills >= 100, `only ${stats.kills} kills`);
  assert.ok(stats.killedAfterChange > 0, 'no kill landed after a change');
  if (keyring) assert.ok(stats.keyringConnections > 0, 'no keyring connection was checked');
});

// A proxy that takes connections and never answers: a run that asks through it waits there.
async function silentProxy() {
  const sockets = [];
  let arrived;
  const connected = new Promise((r) => (arrived = r));
  const server = net.createServer((socket) => {
    sockets.push(socket);
    arrived();
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return {
    env: { HTTPS_PROXY: `http://127.0.0.1:${server.address().port}` },
    connected,
    close: () => {
      for (const socket of sockets) socket.destroy();
      return new Promise((r) => server.close(r));
    },
  };
}

// The sanitizer build (AddressSanitizer handles crash signals and memory on its own).
const sanitized = fs.readFileSync(h.binary).includes('__asan_init');

// The caller's core limit raised as far as it goes, then the command.
const coreLimitRaised = ['sh', '-c', 'ulimit -c "$(ulimit -H -c)" && exec "$0" "$@"'];
// Where the kernel writes a dump of a process whose core limit allows one: a file in its working
// directory when the pattern is a plain name.
const corePattern = fs.readFileSync('/proc/sys/kernel/core_pattern', 'utf8').trim();
const dumpsToWorkingDirectory = !corePattern.startsWith('|') && !corePattern.includes('/');

test('a run that crashes while it holds the token leaves no core dump', async () => {
  const home = new h.Home();
  const conn = h.identifier();
  h.writeConfig(home.state, { connections: { [conn]: { environment: 'test', storage: 'file' } }, projects: { '/seed': { test: conn } } });
  h.writeRecord(home.state, 'connections', conn, { access_token: `core-token-${h.identifier()}` });
  for (const signal of ['SIGSEGV', 'SIGABRT', 'SIGQUIT']) {
    const proxy = await silentProxy();
    const cwd = fs.mkdtempSync(path.join(os.tmpdir(), 'corvendale-crash-'));
    try {
      let child;
      const ran = h.run([...host, '-project', '/crash', '-use', conn], {
        home,
        cwd,
        env: proxy.env,
        launcher: coreLimitRaised,
        onSpawn: (c) => (child = c),
      });
      // The run has read the token and waits for the account check.
      await proxy.connected;
      const limits = fs.readFileSync(`/proc/${child.pid}/limits`, 'utf8');
      child.kill(signal);
      const r = await ran;
      // The sanitizer build reports a SIGSEGV itself, then aborts (abort_on_error=1) or exits
      // with its own failing status (ASAN_OPTIONS unset), whichever the environment chose.
      const sanitizerEnd = sanitized && (r.signal === 'SIGABRT' || (r.signal === null && r.code !== 0));
      assert.ok(r.signal === signal || sanitizerEnd, `ended by ${r.signal} (status ${r.code})`);
      if (dumpsToWorkingDirectory) assert.deepEqual(fs.readdirSync(cwd), [], `${signal} left a core dump`);
      assert.match(limits, /^Max core file size\s+0\s+0\s/m, 'the run lowered its core limit to nothing');
    } finally {
      await proxy.close();
      fs.rmSync(cwd, { recursive: true, force: true });
    }
  }
  home.remove();
});

test('a run that runs out of memory answers storage_error, says nothing else and keeps the state', { skip: sanitized ? 'the sanitizer\'s allocator reports and aborts on its own' : false }, async () => {
  // About 21 MB of configuration: a run reads and decodes all of it, which takes several times its
  // size, so that an address-space limit a little above the file's size stops it on the way.
  const home = new h.Home();
  const config = { projects: {}, connections: {} };
  for (let i = 0; i < 100000; i++) {
    const c = h.identifier();
    config.projects[`/p/${String(i).padStart(6, '0')}`] = { test: c };
    config.connections[c] = { environment: 'test', storage: 'file' };
  }
  h.writeConfig(home.state, config);
  const project = ['-project', '/p/000003'];
  const conn = config.projects['/p/000003'].test;
  h.writeRecord(home.state, 'connections', conn, { access_token: 'oom-token' });
  const limited = ['sh', '-c', `ulimit -v ${24 << 10} && exec "$0" "$@"`];
  const configured = { status: 'configured', environment: 'test', connection: conn, storage: 'file' };

  assert.deepEqual(h.assertAnswered(await h.run([...host, ...project], { home })), configured, 'without a limit');
  const before = home.configStamp();
  for (const flags of [[], ['-disconnect']]) {
    const r = await h.run([...host, ...project, ...flags], { home, launcher: limited });
    assert.deepEqual(h.assertAnswered(r, `${flags} under the limit`), { status: 'storage_error', environment: 'test' });
    assert.equal(r.stderr, '', 'nothing on standard error');
  }
  assert.equal(home.configStamp(), before, 'config.json is as it was');
  // The lock is free and nothing was left behind.
  assert.deepEqual(h.assertAnswered(await h.run([...host, ...project], { home })), configured, 'after the limit');
  assert.deepEqual(Object.keys(home.tree()).filter((e) => e.startsWith('.')), [], 'no temporary file');
  home.remove();
});

test('a run past the caller\'s file size limit answers storage_error and leaves no temporary file', async () => {
  // With `ulimit -f 0` every write to a file fails: the kernel's default is to end the writer by
  // SIGXFSZ, which would leave no record and a temporary file beside the one being replaced.
  const home = new h.Home();
  const conn = h.identifier();
  h.writeConfig(home.state, { connections: { [conn]: { environment: 'test', storage: 'file' } }, projects: { '/fsz': { test: conn } } });
  h.writeRecord(home.state, 'connections', conn, { access_token: 'fsz-token' });
  const limited = ['sh', '-c', 'ulimit -f 0 && exec "$0" "$@"'];
  const before = home.configStamp();
  for (const [what, args, answer] of [
    ['a disconnect', [...host, '-project', '/fsz', '-disconnect'], { status: 'storage_error', environment: 'test' }],
    ['a new default storage', ['-set-default-storage', 'file'], { status: 'storage_error' }],
  ]) {
    const r = await h.run(args, { home, launcher: limited });
    assert.deepEqual(h.assertAnswered(r, what), answer, what);
    assert.equal(r.stderr, '', `${what}: nothing on standard error`);
    assert.equal(home.configStamp(), before, `${what}: config.json is as it was`);
    assert.deepEqual(Object.keys(home.tree()).filter((e) => path.basename(e).startsWith('.')), [], `${what}: no temporary file`);
  }
  assert.deepEqual(h.assertAnswered(await h.run([...host, '-project', '/fsz'], { home })), { status: 'configured', environment: 'test', connection: conn, storage: 'file' }, 'without the limit');
  home.remove();
});
