// The state directory under use: the sweep of expired attempts, a failed removal flagged as
// "cleanup_pending", the lock held by another process, and state that is not owner-only.
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { describe } from 'node:test';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, writeFileSync, symlinkSync, renameSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { usePlatform, secretScan, startSignIn, signIn, approve, unixNow, assert, test, T, P } from './suite.js';
import { busRelay } from '../lib/bus-relay.js';
import { access, holdLock, shortDeadlineBinary } from '../lib/harness.js';
import { identifier } from '../lib/http-util.js';

const ctx = usePlatform();

// Moves an attempt's expiry (as time passing would).
function expire(c, project, env, at) {
  const cfg = c.config();
  cfg.pending[project][env].expires_at = at;
  c.home.writeConfig(cfg);
}

// Three callers sharing one home: projects a and b, and a's attempt in prod.
async function threeAttempts(storage = 'file') {
  const a = ctx.caller({ project: 'a' });
  const b = ctx.caller({ project: 'b' });
  const ap = ctx.caller({ project: 'a', host: P });
  b.home = ap.home = a.home;
  await startSignIn(a, storage);
  await startSignIn(b, storage);
  await startSignIn(ap, storage);
  return { a, b, ap };
}

describe('the sweep of expired attempts', { timeout: 60_000 }, () => {
  test('a report removes every other expired pair; -set-default-storage removes none', async () => {
    const { a, b, ap } = await threeAttempts('keyring');
    // Adjacent expired entries in one inner map and across maps, so a visit that skips or
    // repeats an entry after a removal shows.
    const c = ctx.caller({ project: 'c' });
    const cp = ctx.caller({ project: 'c', host: P });
    c.home = cp.home = a.home;
    await startSignIn(c, 'keyring');
    await startSignIn(cp, 'file');
    const now = unixNow();
    const ids = [b.attempt(), ap.attempt('prod'), c.attempt(), cp.attempt('prod')].map((x) => [x.entry.id, x.entry.storage]);
    expire(a, 'b', 'test', now);
    expire(a, 'a', 'prod', now - 100);
    expire(a, 'c', 'test', now - 1);
    expire(a, 'c', 'prod', now - 2);
    const before = a.config().pending;
    await a.expect(['-set-default-storage', 'file'], { status: 'default_storage_set', default_storage: 'file' }, { raw: true });
    assert.deepEqual(a.config().pending, before);
    // A report for a in test: every other expired attempt goes; a's live one stays.
    await a.expect([], { status: 'pending', environment: 'test', storage: 'keyring', expires_at: before.a.test.expires_at, retry_after: 3 });
    assert.deepEqual(a.config().pending, { a: { test: before.a.test }, b: {}, c: {} });
    for (const [id, storage] of ids) assert.equal(a.record('attempts', id, storage), undefined, `attempt ${storage}/${id} removed`);
    assert.equal(a.record('attempts', before.a.test.id, 'keyring'), a.attempt().bytes);
    a.assertOwnerOnly();
  });

  test('the run\'s own expired attempt: "expired" for -resume, then "no_attempt"; a report just drops it', async () => {
    const { a, b } = await threeAttempts();
    const bid = b.attempt().entry.id;
    expire(a, 'b', 'test', unixNow());
    await b.expect(['-resume'], { status: 'expired', environment: 'test' });
    assert.equal(b.record('attempts', bid, 'file'), undefined);
    await b.expect(['-resume'], { status: 'no_attempt', environment: 'test' });
    expire(a, 'a', 'test', unixNow() - 1);
    await a.expect([], { status: 'unconfigured', environment: 'test' });
    assert.deepEqual(Object.keys(a.config().pending.a), ['prod'], 'only the pair of the run is dropped');
  });

  test('an attempt one second from expiry is kept', async () => {
    const { a, b } = await threeAttempts();
    const later = unixNow() + 2;
    expire(a, 'b', 'test', later);
    await a.expect([], { status: 'pending', environment: 'test', storage: 'file', expires_at: a.attempt().entry.expires_at, retry_after: 3 });
    assert.equal(b.attempt().entry.expires_at, later);
    assert.ok(b.attempt().bytes);
  });

  test('a removal that fails is flagged, and the next run that saves removes what was left', async () => {
    const { a, b, ap } = await threeAttempts();
    const now = unixNow();
    const bid = b.attempt().entry.id;
    const apid = ap.attempt('prod').entry.id;
    expire(a, 'b', 'test', now - 5);
    expire(a, 'a', 'prod', now - 5);
    // A file nobody knows of in b's record directory keeps it from being removed.
    const stray = a.home.file('attempts', bid, 'unknown');
    writeFileSync(stray, '', { mode: 0o600 });
    const expected = { cleanup_pending: true, status: 'pending', environment: 'test', storage: 'file', expires_at: a.attempt().entry.expires_at, retry_after: 3 };
    await a.expect([], expected);
    // Each attempt ended in config.json before its record went: what could not go is left.
    assert.deepEqual(a.config().pending.b, {}, 'the expired entry is gone');
    assert.deepEqual(a.config().pending.a, { test: a.attempt().entry }, 'the other expired pair is gone');
    assert.equal(a.record('attempts', apid, 'file'), undefined);
    assert.ok(readdirSync(a.home.file()).includes('leftovers.json'), 'the directory left is noted');
    // A report saves nothing and leaves the note alone; the next run that saves removes it.
    await a.expect([], { ...expected, cleanup_pending: false });
    rmSync(stray);
    await b.expect(['-disconnect'], { status: 'disconnected', environment: 'test' });
    assert.ok(!readdirSync(a.home.file('attempts')).includes(bid), 'the directory left went');
    assert.ok(!readdirSync(a.home.file()).includes('leftovers.json'));
    a.assertOwnerOnly();
  });

  test('a record directory that is not owner-only fails the removal too', async () => {
    const { a, b } = await threeAttempts();
    const bid = b.attempt().entry.id;
    expire(a, 'b', 'test', unixNow() - 5);
    access.openToOthers(a.home.file('attempts', bid));
    const r = await a.run([]);
    assert.equal(JSON.parse(r.stdout).cleanup_pending, true, r.stdout);
    access.ownerOnly(a.home.file('attempts', bid));
  });
});

describe('a Secret Service that cannot be reached', { timeout: 60_000 }, () => {
  // Where the session bus would be: an address of a socket that is not there; no address and no
  // runtime directory (where the client library would make one under ~/.cache, and try to start
  // a bus of its own); a runtime directory without the bus's socket, and an X display to start a
  // bus on.
  const buses = [
    ['an address with nothing behind it', (home) => ({ DBUS_SESSION_BUS_ADDRESS: `unix:path=${home}/no-bus` })],
    ['no session bus at all', () => ({ DBUS_SESSION_BUS_ADDRESS: undefined, XDG_RUNTIME_DIR: undefined })],
    ['a runtime directory without a bus', (home) => {
      mkdirSync(`${home}/run`, { mode: 0o700 });
      return { DBUS_SESSION_BUS_ADDRESS: undefined, XDG_RUNTIME_DIR: `${home}/run`, DISPLAY: ':99' };
    }],
  ];
  for (const [name, bus] of buses) {
    test(`${name}: "keyring" fails as storage_error, never falls back to files, writes nothing else`, async () => {
      const c = ctx.caller({ project: 'no-keyring' });
      const env = bus(c.home.dir);
      await c.expect(['-storage', 'keyring'], { status: 'storage_error', environment: 'test' }, { env });
      assert.deepEqual(Object.keys(c.home.tree()), ['config.lock'], 'no attempt, no file record, no config.json');
      const outside = readdirSync(c.home.dir).filter((e) => e !== 'run');
      assert.deepEqual(outside, ['.qocorvendale'], 'nothing is made in the home but the state directory');
      // "file" storage does not need it.
      const r = await c.run(['-storage', 'file'], { env });
      assert.equal(JSON.parse(r.stdout).status, 'pending', r.stdout);
    });
  }

  // As over SSH: the pair's own "keyring" attempt expired, and no session bus is at hand to
  // remove its record. The attempt ends in config.json all the same, its record is left for a
  // later run, and every run goes on, a new sign-in included.
  test('the pair\'s own expired keyring attempt is left for later, and the project is not locked out', async () => {
    const c = ctx.caller({ project: 'over-ssh' });
    const other = ctx.caller({ project: 'elsewhere' });
    other.home = c.home;
    await signIn(other, 'file');
    await startSignIn(c, 'keyring');
    expire(c, 'over-ssh', 'test', unixNow() - 1);
    const kept = c.attempt().entry;
    const env = { DBUS_SESSION_BUS_ADDRESS: `unix:path=${c.home.dir}/no-bus` };
    await c.expect(['-resume'], { cleanup_pending: true, status: 'expired', environment: 'test' }, { env });
    assert.deepEqual(c.config().pending['over-ssh'], {}, 'the attempt ended');
    assert.ok(c.record('attempts', kept.id, 'keyring'), 'its record is left');
    const r = await c.run(['-storage', 'file'], { env });
    assert.equal(JSON.parse(r.stdout).status, 'pending', r.stdout);
    // With the Secret Service back, the next run that saves removes the record.
    await c.expect(['-disconnect'], { status: 'disconnected', environment: 'test' });
    assert.equal(c.record('attempts', kept.id, 'keyring'), undefined);
  });
});

describe('state made under a default ACL and a narrow umask', { timeout: 60_000 }, () => {
  const haveSetfacl = spawnSync('sh', ['-c', 'command -v setfacl']).status === 0;
  // The umask of this process is the one each run inherits.
  const underUmask = async (mask, work) => {
    const old = process.umask(mask);
    try {
      return await work();
    } finally {
      process.umask(old);
    }
  };

  test('what the command makes is exactly owner-only, so every later run accepts it', { skip: !haveSetfacl && 'setfacl (Debian package acl) is not installed' }, async () => {
    const c = ctx.caller({ project: 'inherited' });
    execFileSync('setfacl', ['-d', '-m', 'u:65534:rwx', c.home.dir]);
    const id = await underUmask(0o277, () => signIn(c, 'file'));
    c.assertOwnerOnly();
    const extended = execFileSync('getfacl', ['-R', '-p', '--skip-base', c.home.state], { encoding: 'utf8' });
    assert.equal(extended, '', `access lists beyond the mode:\n${extended}`);
    await underUmask(0o277, async () => {
      await c.expect([], { status: 'configured', environment: 'test', connection: id, storage: 'file' });
      await c.expect(['-disconnect'], { status: 'disconnected', environment: 'test' });
    });
    c.assertOwnerOnly();
  });
});

// A session bus and a real Secret Service of their own, so that the daemon can be stopped without
// touching the one the other tests use. Resolves { env, pid, stop() }; env reaches them.
async function privateKeyring() {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'corvendale-bus-'));
  const bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address'], { stdio: ['ignore', 'pipe', 'ignore'] });
  const address = await new Promise((resolve, reject) => {
    let out = '';
    bus.stdout.setEncoding('utf8').on('data', (d) => {
      out += d;
      if (out.includes('\n')) resolve(out.trim());
    });
    bus.on('error', reject);
  });
  const env = { DBUS_SESSION_BUS_ADDRESS: address, XDG_RUNTIME_DIR: dir, XDG_DATA_HOME: path.join(dir, 'data') };
  const full = { ...process.env, ...env };
  mkdirSync(env.XDG_DATA_HOME);
  chmodSync(dir, 0o700);
  execFileSync('sh', ['-c', 'printf throwaway | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1'], { env: full });
  let pid = 0;
  for (let i = 0; i < 100 && !pid; i++) {
    try {
      const reply = execFileSync('dbus-send', ['--session', '--print-reply', '--dest=org.freedesktop.DBus', '/org/freedesktop/DBus',
        'org.freedesktop.DBus.GetConnectionUnixProcessID', 'string:org.freedesktop.secrets'], { env: full, encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
      pid = Number(/uint32 (\d+)/.exec(reply)[1]);
    } catch {
      await new Promise((r) => setTimeout(r, 100));
    }
  }
  assert.ok(pid > 0, 'the Secret Service owns its name');
  return {
    env,
    pid,
    stop: () => {
      for (const [p, signal] of [[pid, 'SIGCONT'], [pid, 'SIGTERM'], [bus.pid, 'SIGTERM']]) {
        try {
          process.kill(p, signal);
        } catch {}
      }
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

describe('a Secret Service that stops answering', { timeout: 60_000 }, () => {
  // Four other projects' keyring attempts have expired and the daemon is stopped: a report of an
  // unrelated project waits for the first removal's time limit only, and leaves the others filed
  // without asking again, instead of waiting once for each while it holds the lock. Later runs
  // remove them.
  test('costs a run one time limit, however many keyring records it touches', async () => {
    const keyring = await privateKeyring();
    const trace = path.join(os.tmpdir(), `corvendale-frozen-${process.pid}.trace`);
    try {
      const c = ctx.caller({ project: 'file-only', env: { ...keyring.env, CORVENDALE_TRACE: trace } });
      const pending = {};
      for (let i = 0; i < 4; i++) pending[`other-${i}`] = { test: { id: identifier(), storage: 'keyring', expires_at: unixNow() - 60 } };
      c.home.writeConfig({ projects: {}, connections: {}, pending });
      process.kill(keyring.pid, 'SIGSTOP');
      await c.expect([], { cleanup_pending: true, status: 'unconfigured', environment: 'test' });
      const lines = readFileSync(trace, 'utf8').split('\n');
      const failures = lines.filter((l) => l.includes('left for a later run'));
      assert.equal(failures.length, 1, failures.join('\n'));
      assert.ok(failures[0].endsWith('keyring remove: no answer in time'), failures[0]);
      assert.equal(lines.filter((l) => l.endsWith('sweep: 3 expired keyring attempts stay for a later run: the keyring\'s time for this run is spent')).length, 1, lines.join('\n'));
      const first = Object.keys(pending).find((k) => Object.keys(c.config().pending[k]).length === 0);
      assert.ok(first, 'the attempt whose removal was asked has ended');
      assert.deepEqual(c.config().pending, { ...pending, [first]: {} }, 'the others stay filed');
      process.kill(keyring.pid, 'SIGCONT');
      // The next run that saves ends the rest and removes the record left.
      await c.expect(['-disconnect'], { status: 'disconnected', environment: 'test' });
      assert.deepEqual(c.config().pending, Object.fromEntries(['file-only', ...Object.keys(pending)].map((k) => [k, {}])), 'every attempt ended');
      const removed = readFileSync(trace, 'utf8').split('\n').filter((l) => l.includes('leftovers: keyring attempts/') && l.endsWith(' removed'));
      assert.equal(removed.length, 1, removed.join('\n'));
    } finally {
      keyring.stop();
      rmSync(trace, { force: true });
    }
  });
});

describe('a Secret Service that freezes right after the token is written', { timeout: 60_000 }, () => {
  // The run's calls go through a relay to a real Secret Service, which passes nothing more from a
  // given call on: the token's item has been created, and then either the write's own search for
  // older items of its target or, once the write has been answered, the read-back gets no answer,
  // and neither does the removal of the item. The frozen point is told by the calls themselves,
  // not by a timer. The item is noted for a later run, and once the service answers again, the
  // next run that saves removes it: no item holding the token stays that config.json does not
  // name.
  const cases = [
    ['the write\'s own search for older items', 1],
    ['the read-back, once the write was answered', 2],
  ];
  for (const [point, searches] of cases) {
    test(`frozen at ${point}: no item holding the token stays once a later run reaches it`, async () => {
      const keyring = await privateKeyring();
      const dir = mkdtempSync(path.join(os.tmpdir(), 'corvendale-relay-'));
      let created = false;
      let seen = 0;
      const relay = await busRelay(keyring.env.DBUS_SESSION_BUS_ADDRESS, dir, (member) => {
        if (member === 'CreateItem') created = true;
        return created && member === 'SearchItems' && ++seen === searches;
      });
      // The items of a token's target, as another client of the service lists them.
      const items = (id) => {
        const r = spawnSync('secret-tool', ['search', '--all', 'target', `qocorvendale:connections/${id}`], {
          env: { ...process.env, ...keyring.env },
          encoding: 'utf8',
        });
        return r.stdout + r.stderr;
      };
      try {
        const c = ctx.caller({ project: 'frozen-after-write', env: keyring.env });
        const started = await c.run(['-storage', 'keyring']);
        const pending = JSON.parse(started.stdout);
        assert.equal(pending.status, 'pending', started.stdout);
        await approve(c, pending.url);
        await c.expect(['-resume'], { cleanup_pending: true, status: 'storage_error', environment: 'test' },
          { env: { DBUS_SESSION_BUS_ADDRESS: relay.address } });
        assert.equal(seen, searches, 'the service froze where it was meant to');
        const noted = Object.keys(JSON.parse(readFileSync(c.home.file('leftovers.json'), 'utf8')).records);
        const tokens = noted.filter((k) => k.startsWith('connections/'));
        assert.equal(tokens.length, 1, `the token's record is noted: ${noted}`);
        const id = tokens[0].slice('connections/'.length);
        assert.equal(c.config().connections[id], undefined, 'config.json does not name it');
        assert.match(items(id), /label = qocorvendale:connections\//, 'the item the frozen run wrote is there');
        relay.close();
        // The service answers again: the next run that saves removes what was noted.
        await c.expect(['-disconnect'], { status: 'disconnected', environment: 'test' });
        assert.doesNotMatch(items(id), /label = /, 'no item holds the token');
        assert.equal(existsSync(c.home.file('leftovers.json')), false, 'nothing is left to remove');
      } finally {
        relay.close();
        keyring.stop();
        rmSync(dir, { recursive: true, force: true });
      }
    });
  }
});

describe('the lock', { timeout: 60_000 }, () => {
  test('a run answers busy while another process holds an OFD lock on config.lock', async () => {
    const c = ctx.caller({ project: 'locked' });
    await startSignIn(c, 'file');
    const before = c.home.configStamp();
    const holder = await holdLock(c.home.file('config.lock'));
    try {
      for (const flags of [[], ['-resume'], ['-disconnect'], ['-storage', 'file']]) {
        const requests = ctx.platform.service.requests.length;
        await c.expect(flags, { status: 'busy', environment: 'test', retry_after: 3 });
        assert.equal(ctx.platform.service.requests.length, requests, 'no request while busy');
      }
      await c.expect(['-set-default-storage', 'file'], { status: 'busy', retry_after: 3 }, { raw: true });
      assert.equal(c.home.configStamp(), before, 'nothing changes');
    } finally {
      await holder.release();
    }
    await c.expect(['-disconnect'], { status: 'disconnected', environment: 'test' });
  });

  test('a run waiting for the service holds the lock until it ends', async () => {
    const c = ctx.caller({ project: 'slow' });
    let release;
    const gate = new Promise((r) => (release = r));
    let arrived;
    const inFlight = new Promise((r) => (arrived = r));
    ctx.platform.service.script.push('start', async () => {
      arrived();
      await gate;
      return undefined;
    });
    const first = c.run(['-storage', 'file']);
    const ended = await Promise.race([inFlight.then(() => false), first.then(() => true)]);
    assert.equal(ended, false, 'the first run reached the service');
    await c.expect([], { status: 'busy', environment: 'test', retry_after: 3 });
    await c.expect(['-resume'], { status: 'busy', environment: 'test', retry_after: 3 });
    release();
    const r = await first;
    assert.equal(JSON.parse(r.stdout).status, 'pending', r.stdout);
    assert.equal(r.stderr, '');
    await c.expect(['-resume'], JSON.parse(r.stdout));
  });
});

describe('the run\'s deadline', { timeout: 60_000 }, () => {
  // The command built with a deadline of 3 seconds, its one difference from the shipped one. A
  // poll that the service never answers would keep the run for its request's 12 seconds; the
  // deadline ends it first, with the stand-in record, and lets the lock go with the process: the
  // state is as it was, and the next run goes on as if the cut-short one had never been.
  test('a run that outlasts it answers the stand-in and leaves the state as it was', async () => {
    assert.ok(shortDeadlineBinary, 'CORVENDALE_SHORT_DEADLINE_BIN names the command with a short deadline');
    const c = ctx.caller({ project: 'cut-short' });
    const started = await startSignIn(c, 'file');
    const before = c.home.configStamp();
    const attempt = c.attempt().bytes;
    const records = () => c.traceText().split('\n').filter((l) => l.includes(' record: ')).length;
    const recorded = records();
    let release;
    const gate = new Promise((r) => (release = r));
    ctx.platform.service.script.push('result', async () => {
      await gate;
      return undefined;
    });
    try {
      await c.expect(['-resume'], { status: 'storage_error', environment: 'test' }, { binary: shortDeadlineBinary });
    } finally {
      release();
    }
    assert.equal(c.home.configStamp(), before, 'config.json as it was');
    assert.equal(c.attempt().bytes, attempt, 'the attempt record as it was');
    assert.equal(records(), recorded, 'the trace of the run cut short ends without a record line');
    await c.expect(['-resume'], { status: 'pending', environment: 'test', storage: 'file', url: started.url, expires_at: c.attempt().entry.expires_at, retry_after: 3 });
    c.assertOwnerOnly();
  });
});

describe('state that is not the user\'s alone is refused', { timeout: 60_000 }, () => {
  const cases = [
    ['a state directory open to the group', (c) => access.openToGroup(c.home.state), 'storage_error'],
    ['a config.json readable by others', (c) => access.openToOthers(c.home.file('config.json')), 'storage_error'],
    ['a config.lock writable by the group', (c) => access.openToGroup(c.home.file('config.lock'), { write: true }), 'storage_error'],
    ['a config.json that is a symbolic link', (c) => {
      renameSync(c.home.file('config.json'), c.home.file('real.json'));
      symlinkSync(c.home.file('real.json'), c.home.file('config.json'));
    }, 'storage_error'],
    ['a config.json that is a directory', (c) => {
      rmSync(c.home.file('config.json'));
      mkdirSync(c.home.file('config.json'), { mode: 0o700 });
    }, 'storage_error'],
    ['an empty config.json', (c) => writeFileSync(c.home.file('config.json'), ''), 'storage_error'],
    ['a config.json with "projects": null', (c) => {
      const cfg = c.config();
      cfg.projects = null;
      c.home.writeConfig(cfg);
    }, 'invalid_response'],
    ['a project mapped to a missing connection', (c) => {
      const cfg = c.config();
      cfg.projects.other = { test: 'E'.repeat(42) + 'A' };
      c.home.writeConfig(cfg);
    }, 'invalid_response'],
  ];
  for (const [name, spoil, status] of cases) {
    test(name, async () => {
      const c = ctx.caller({ project: 'spoiled' });
      const id = await signIn(c, 'file');
      spoil(c);
      for (const flags of [[], ['-use', id], ['-storage', 'file', '-replace']]) {
        await c.expect(flags, { status, environment: 'test' });
      }
      access.ownerOnly(c.home.state);
    });
  }

  test('an attempt record open to others is refused when answered again', async () => {
    const c = ctx.caller({ project: 'open-record' });
    const { attempt } = await startSignIn(c, 'file');
    access.openToGroup(c.home.file('attempts', attempt.entry.id, 'pending.json'));
    await c.expect(['-storage', 'file'], { status: 'storage_error', environment: 'test' });
    await c.expect(['-resume'], { status: 'storage_error', environment: 'test' });
    assert.ok(c.attempt(), 'the attempt stays');
  });
});

secretScan(ctx);
