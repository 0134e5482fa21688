// 32 callers at once, for a bounded time, as editors and agents run the command: every run
// prints exactly one record; "busy" comes only while another run holds the lock; and no answer
// is lost: each caller's last "connected", "disconnected" or "default_storage_set" is what the
// final configuration holds.
import test from 'node:test';
import assert from 'node:assert/strict';
import * as h from '../lib/harness.js';
import { LocalPlatform } from '../lib/platform.js';

const seconds = Number(process.env.CORVENDALE_CONCURRENCY_SECONDS || 20);
const callers = 32;
const host = ['-host', h.testHost];
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

test(`${callers} callers for ${seconds} s`, { timeout: (seconds + 120) * 1000 }, async () => {
  const platform = await LocalPlatform.start({ approveAfterPolls: 1, account: 'qo-reliability' });
  const home = new h.Home();
  const { state } = home;
  const shared = h.identifier();
  h.writeConfig(state, {
    projects: { '/seed': { test: shared } },
    connections: { [shared]: { environment: 'test', storage: 'file' } },
  });
  h.writeRecord(state, 'connections', shared, { access_token: platform.issueToken() });

  const runs = [];
  const call = async (args, allowed) => {
    for (;;) {
      const r = await h.run([...host, ...args], { home, platform });
      const rec = h.assertAnswered(r, args.join(' '));
      runs.push({ rec, started: r.started, ended: r.ended });
      if (rec.status !== 'busy') {
        assert.ok(allowed.includes(rec.status), `${args.join(' ')} answered ${JSON.stringify(rec)}`);
        return rec;
      }
      assert.deepEqual(rec, { status: 'busy', environment: 'test', retry_after: 3 });
      await sleep(10 + Math.random() * 30);
    }
  };

  const deadline = Date.now() + seconds * 1000;
  const last = new Map(); // project -> connection id it must map to, or null
  let lastDefault;
  const reuser = async (project) => {
    while (Date.now() < deadline) {
      const c = await call(['-project', project, '-use', shared, '-replace'], ['connected']);
      assert.equal(c.connection, shared);
      last.set(project, shared);
      await call(['-project', project, '-disconnect'], ['disconnected']);
      last.set(project, null);
    }
  };
  const signer = async (project) => {
    while (Date.now() < deadline) {
      await call(['-project', project, '-storage', 'file', '-replace'], ['pending']);
      let rec;
      do rec = await call(['-project', project, '-resume'], ['pending', 'connected']);
      while (rec.status === 'pending');
      assert.ok(h.validId(rec.connection));
      last.set(project, rec.connection);
      if (Math.random() < 0.5) {
        await call(['-project', project, '-disconnect'], ['disconnected']);
        last.set(project, null);
      }
    }
  };
  const defaulter = async () => {
    for (let i = 0; Date.now() < deadline; i++) {
      const value = i % 2 ? 'keyring' : 'file';
      const r = await h.run(['-set-default-storage', value], { home, platform });
      const rec = h.assertAnswered(r, 'set-default-storage');
      runs.push({ rec, started: r.started, ended: r.ended });
      if (rec.status === 'busy') continue;
      assert.deepEqual(rec, { status: 'default_storage_set', default_storage: value });
      lastDefault = value;
    }
  };
  const reporter = async () => {
    while (Date.now() < deadline) await call(['-project', '/seed'], ['configured']);
  };

  const work = [defaulter(), reporter()];
  for (let i = 0; i < callers - 2; i++) work.push(i % 3 === 2 ? signer(`/signer/${i}`) : reuser(`/reuser/${i}`));
  try {
    await Promise.all(work);
  } finally {
    await platform.stop();
  }

  const final = h.checkState(state);
  for (const [project, want] of last) {
    const got = (final.projects[project] || {}).test;
    assert.equal(got ?? null, want, `${project}: its last answer is not in config.json`);
  }
  assert.equal(final.default_storage, lastDefault);

  // Every "busy" overlaps a run that held the lock (any answer but "busy"): with the holders
  // sorted by start, the latest end among those that started before the busy run ended must
  // come after the busy run started.
  const holders = runs.filter((r) => r.rec.status !== 'busy').sort((a, b) => (a.started < b.started ? -1 : 1));
  const latestEnd = [];
  for (const x of holders) latestEnd.push(latestEnd.length && latestEnd.at(-1) > x.ended ? latestEnd.at(-1) : x.ended);
  const busy = runs.filter((r) => r.rec.status === 'busy');
  for (const b of busy) {
    let lo = 0;
    let hi = holders.length; // first holder that started at or after b ended
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (holders[mid].started < b.ended) lo = mid + 1;
      else hi = mid;
    }
    assert.ok(lo > 0 && latestEnd[lo - 1] > b.started, 'a run answered busy while no other run was going on');
  }
  const answered = runs.length - busy.length;
  assert.ok(answered > callers, `only ${answered} runs got past the lock`);
  console.log(`# ${runs.length} runs, ${answered} got the lock, ${busy.length} busy`);
  home.remove();
});
