// Runs killed with SIGKILL at random moments while sign-ins, reuses, disconnects, reports and
// sweeps go on against a local platform. After every kill config.json holds a complete, valid
// configuration (its old or its new content, never a mix), names no connection without its
// token record (a file, or an item of the Secret Service), and the next runs answer normally.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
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
    }
  }
  stats.keyringConnections += knownTokens.size;
  home.remove();
}

test(`runs killed at random for ${seconds} s`, { timeout: (seconds + 120) * 1000 }, async () => {
  const platform = await LocalPlatform.start({ approveAfterPolls: 1, account: 'qo-reliability' });
  const stats = { kills: 0, killedAfterChange: 0, finished: 0, entriesWithoutRecord: 0, keyringConnections: 0 };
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
  console.log(`# ${stats.kills} runs killed (${stats.killedAfterChange} after changing config.json), ${stats.finished} finished, ${stats.entriesWithoutRecord} kills left an attempt entry without its record, ${stats.keyringConnections} keyring connections checked`);
  assert.ok(stats.kills >= 100, `only ${stats.kills} kills`);
  assert.ok(stats.killedAfterChange > 0, 'no kill landed after a change');
  if (keyring) assert.ok(stats.keyringConnections > 0, 'no keyring connection was checked');
});
