// CORVENDALE_TRACE: each failure that answers the same record for different causes leaves a trace
// that names its cause, while the record, the exit status and the empty standard error are
// exactly those of the same run without a trace. Libraries loaded on demand that are missing or
// lack a function give a record, never a signal. Unset, empty or relative: nothing is written.
import { spawnSync } from 'node:child_process';
import { chmodSync, existsSync, lstatSync, mkdtempSync, readdirSync, readFileSync, realpathSync, rmSync, symlinkSync, unlinkSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { describe } from 'node:test';
import { makeAuthority } from '../lib/authority.js';
import { keyringAvailable, recordFile, run, writeConfig } from '../lib/harness.js';
import { usePlatform, secretScan, signIn, assert, test, T } from './suite.js';

const ctx = usePlatform();
let n = 0;
const traces = mkdtempSync(path.join(os.tmpdir(), 'corvendale-trace-test-'));

// Runs the same step without and with a trace in the same state; returns the trace's text.
async function sameRecordWithTrace(c, flags, { env = {}, ...opts } = {}) {
  const where = path.join(traces, `t${n++}.log`);
  const plain = await c.run(flags, { ...opts, env: { ...env, CORVENDALE_TRACE: undefined } });
  const traced = await c.run(flags, { ...opts, env: { ...env, CORVENDALE_TRACE: where } });
  assert.equal(plain.signal, null, `ended by a signal: ${plain.stderr}`);
  assert.equal(traced.stdout, plain.stdout, 'the same record');
  assert.equal(traced.code, plain.code, 'the same exit status');
  assert.equal(plain.stderr, '');
  assert.equal(traced.stderr, '');
  const text = readFileSync(where, 'utf8');
  assert.equal(lstatSync(where).mode & 0o777, 0o600, 'the trace is owner-only');
  // The record as printed, its URL without the query (the state and the challenge).
  const record = plain.stdout.trimEnd().replace(/("url":"[^"?]*)\?[^"]*"/, '$1?(query not traced)"');
  assert.ok(text.endsWith(` record: ${record}\n`), `the trace ends with the record:\n${text}`);
  for (const l of text.trimEnd().split('\n')) {
    assert.match(l, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z \d+ \S/, 'every line starts with the UTC time and the process id');
  }
  return { text, record: JSON.parse(plain.stdout), code: plain.code };
}

// Runs the command with a library of the system hidden: in a mount namespace of its own, the
// library's file is covered by an empty file, or by a library that lacks every function used.
function hiding(library, cover) {
  const target = realpathSync(path.join('/usr/lib/x86_64-linux-gnu', library));
  return ['unshare', '-m', '--propagation', 'private', 'sh', '-c', 'mount --bind "$1" "$2" && shift 2 && exec "$@"', 'hide', cover, target];
}

const canHide = (() => {
  if (process.getuid?.() !== 0) return 'hiding a library needs root (a private mount namespace)';
  const r = spawnSync('unshare', ['-m', '--propagation', 'private', 'true']);
  if (r.status !== 0) return 'no mount namespace can be made here';
  if (!existsSync('/usr/lib/x86_64-linux-gnu/libcurl.so.4')) return 'not a Debian x86-64 library layout';
  return undefined;
})();

// The covers: an empty file (the library cannot be loaded) and a library without the functions.
const empty = path.join(traces, 'empty.so');
writeFileSync(empty, '');
const bare = path.join(traces, 'bare.so');
const bareBuilt = spawnSync('cc', ['-shared', '-fPIC', '-o', bare, '-x', 'c', '-'], { input: 'int corvendale_nothing;\n' }).status === 0;

describe('a failure names its cause in the trace', { timeout: 120_000 }, () => {
  const start = ['-storage', 'file'];
  const cases = [
    ['a proxy on a closed port', start, { env: { HTTPS_PROXY: 'http://127.0.0.1:9' } }, 'unavailable', /https: POST test\.corvendale\.example\/api\/auth\/start\/v0 via proxy 127\.0\.0\.1:9 .*failed.*: https: (Couldn't connect to server|.*connect)/i],
    // libcurl's own detail, not only its fixed text of the kind of failure.
    ['an untrusted certificate authority', start, { untrusted: true }, 'unavailable', /trusting SSL_CERT_FILE .*failed.*: https: SSL peer certificate or SSH remote key was not OK: SSL certificate problem: unable to get local issuer certificate\n/],
    ['a proxy with a password', start, { env: { HTTPS_PROXY: 'http://alice:pa55word@127.0.0.1:9' } }, 'unavailable', /via proxy 127\.0\.0\.1:9 /],
    // A "/" in the password as typed, not percent-encoded, ends the authority before the "@".
    ['a proxy with a password that holds a slash', start, { env: { HTTPS_PROXY: 'http://localhost:pa/55word@127.0.0.1:9' } }, 'unavailable', /via proxy 127\.0\.0\.1:9 /],
  ];
  for (const [name, flags, opts, status, cause] of cases) {
    test(name, async () => {
      const c = ctx.caller({ project: `cause-${n++}` });
      let other;
      const env = { ...(opts.env ?? {}) };
      if (opts.untrusted) {
        other = makeAuthority([]);
        env.SSL_CERT_FILE = other.caFile;
      }
      try {
        const t = await sameRecordWithTrace(c, flags, { env });
        assert.equal(t.record.status, status);
        assert.match(t.text, cause);
        assert.ok(!/pa55word|pa\/55word|localhost:pa/.test(t.text), `no proxy credential in the trace: ${t.text}`);
      } finally {
        other?.remove();
      }
    });
  }

  test('a state directory of mode 0755', async () => {
    const c = ctx.caller({ project: 'mode' });
    writeConfig(c.home.state, {});
    chmodSync(c.home.state, 0o755);
    const t = await sameRecordWithTrace(c, []);
    assert.equal(t.record.status, 'storage_error');
    assert.match(t.text, /mode 0755 of \S*\.qocorvendale is open to others: it must be 0700/);
  });

  test('a token record deleted by hand', async () => {
    const c = ctx.caller({ project: 'deleted' });
    const id = await signIn(c, 'file');
    unlinkSync(recordFile(c.home.state, 'connections', id));
    // Another project of the same home asks for the connection whose record is gone.
    const t = await sameRecordWithTrace(c, ['-use', id], { project: 'deleted-use' });
    assert.equal(t.record.status, 'storage_error');
    assert.match(t.text, /storage: file/);
    assert.match(t.text, /oauth\.json.*(No such file|not found)/i);
  });

  test('no session bus for "keyring"', async () => {
    const c = ctx.caller({ project: 'no-bus' });
    const env = { DBUS_SESSION_BUS_ADDRESS: `unix:path=${c.home.dir}/no-bus` };
    const t = await sameRecordWithTrace(c, ['-storage', 'keyring'], { env });
    assert.equal(t.record.status, 'storage_error');
    assert.match(t.text, /storage: keyring/);
    assert.match(t.text, /error: .*(bus|Secret Service|keyring)/i);
  });
});

// "invalid_arguments" is the same record for every reason; the trace names the one of the run:
// the flag and the rule it broke, or the hosts of the table, never a value given.
describe('every refusal of the command line names its reason', { timeout: 60_000 }, () => {
  const id = 'q8vP0m2cW4yZ7nR1tB6xK3jL9hF5sD0aE2gU4iO7kM8';
  const secret = 'private-plans';
  const cases = [
    ['an unknown flag', ['-host', T, `-${secret}`], /run: the command line is not valid: argument 3 is an unknown flag\n/],
    ['a value missing', ['-host', T, '-storage'], /-storage has no value: it is the last argument\n/],
    ['a bad storage word', ['-host', T, '-storage', secret], /-storage takes file, keyring or default, exactly\n/],
    ['two action flags', ['-host', T, '-resume', '-use', id], /-resume and -use are action flags: at most one may be given\n/],
    ['-replace alone', ['-host', T, '-replace'], /-replace goes only with -storage or -use\n/],
    ['a blank key', ['-host', T, '-project', '  '], /the project key of -project is blank\n/],
    ['a bad identifier', ['-host', T, '-use', secret], /the value of -use is no connection id/],
    ['an unknown host', ['-host', `${secret}.example`],
      /run: the host is not one of the hosts of the environment table: test\.corvendale\.example \(test\), app\.corvendale\.example \(prod\), app\.eu\.corvendale\.example \(prod\)\n/],
  ];
  for (const [name, args, reason] of cases) {
    test(name, async () => {
      const c = ctx.caller({ project: `refusal-${n++}` });
      const t = await sameRecordWithTrace(c, args, { raw: true });
      assert.equal(t.record.status, 'invalid_arguments');
      assert.match(t.text, reason);
      assert.ok(!t.text.includes(secret) && !t.text.includes(id), t.text);
    });
  }

  test('a working directory that is no UTF-8', async () => {
    const c = ctx.caller({ project: 'not-utf8' });
    const inDirectory = ['sh', '-c', 'd="$HOME/$(printf \'caf\\351\')" && mkdir -p "$d" && cd "$d" && exec "$0" "$@"'];
    const t = await sameRecordWithTrace(c, ['-host', T], { raw: true, launcher: inDirectory });
    assert.match(t.text, /the working directory is no UTF-8 \(give a key of UTF-8 with -project, or run elsewhere\)\n/);
  });
});

// A run without a usable home prints no record, but an absolute trace gets one line saying why.
test('HOME missing or relative: one line in the trace, and still no record', async () => {
  for (const [home, why] of [[undefined, /home: HOME is not set; the run prints no record and exits 1/], ['relative', /home: the home directory is a relative path;/]]) {
    const where = path.join(traces, `home-${n++}.log`);
    const r = await run(['-host', T, '-project', 'p'], { env: { HOME: home, CORVENDALE_TRACE: where }, platform: ctx.platform });
    assert.deepEqual([r.stdout, r.stderr, r.code], ['', '', 1]);
    const lines = readFileSync(where, 'utf8').trimEnd().split('\n');
    assert.equal(lines.length, 1, lines.join('\n'));
    assert.match(lines[0], why);
  }
});

// A run without a home cannot know the home that its user's other runs use (another HOME in a
// container, under sudo -E, in CI): a trace in any directory of the state directory's name is
// never opened, so that another home's state is not spoiled.
test('HOME missing: a trace in another home\'s state directory is never written', async () => {
  const c = ctx.caller({ project: 'other-home' });
  assert.equal(JSON.parse((await c.run(['-storage', 'file'])).stdout).status, 'pending');
  const before = c.home.configBytes();
  for (const where of [c.home.file('config.json'), c.home.file('home-missing.log')]) {
    const r = await run(['-host', T, '-project', 'p'], { env: { HOME: undefined, CORVENDALE_TRACE: where }, platform: ctx.platform });
    assert.deepEqual([r.stdout, r.stderr, r.code], ['', '', 1]);
  }
  assert.deepEqual(c.home.configBytes(), before, 'config.json is unchanged');
  assert.ok(!existsSync(c.home.file('home-missing.log')), 'no file was made in the state directory');
  assert.equal(JSON.parse((await c.run([])).stdout).status, 'pending', 'the state still reads');
});

describe('a library loaded on demand that is missing or lacks a function', { timeout: 120_000, skip: canHide }, () => {
  const libraries = [
    // library, the step that needs it, its record, what the trace names
    ['libcurl.so.4', ['-storage', 'file'], 'unavailable', /libcurl\.so\.4/],
    ['libcrypto.so.3', ['-storage', 'file'], 'unavailable', /libcrypto\.so\.3/],
    ['libsecret-1.so.0', ['-storage', 'keyring'], 'storage_error', /libsecret-1\.so\.0/],
  ];
  for (const [library, flags, status, named] of libraries) {
    for (const [how, cover] of [['missing', empty], ['lacking its functions', bare]]) {
      test(`${library} ${how}`, { skip: cover === bare && !bareBuilt ? 'no C compiler to build a library without the functions' : undefined }, async () => {
        const c = ctx.caller({ project: `hidden-${n++}` });
        const t = await sameRecordWithTrace(c, flags, { launcher: hiding(library, cover) });
        assert.equal(t.record.status, status);
        assert.equal(t.code, 1);
        assert.match(t.text, named);
        assert.equal(c.config()?.pending?.[c.project], undefined, 'no attempt is left behind');
      });
    }
  }

  test('a run that needs none of them is untouched by their absence', async () => {
    const c = ctx.caller({ project: 'report' });
    for (const library of ['libcurl.so.4', 'libcrypto.so.3', 'libsecret-1.so.0']) {
      const r = await c.run([], { launcher: hiding(library, empty) });
      assert.equal(r.stdout, '{"status":"unconfigured","environment":"test"}\n');
    }
  });
});

describe('the trace stays out of the way', { timeout: 60_000 }, () => {
  test('unset, empty or relative: nothing is written anywhere', async () => {
    const c = ctx.caller({ project: 'quiet' });
    for (const value of [undefined, '', 'relative.trace', './relative.trace']) {
      const r = await c.run([], { env: { CORVENDALE_TRACE: value } });
      assert.equal(r.stdout, '{"status":"unconfigured","environment":"test"}\n');
      assert.deepEqual(readdirSync(c.home.dir).sort(), ['.qocorvendale'], `${value}: nothing beside the state directory`);
    }
  });

  test('a trace that cannot be opened changes nothing', async () => {
    const c = ctx.caller({ project: 'unopenable' });
    const target = path.join(traces, `target-${n++}`);
    writeFileSync(target, 'kept', { mode: 0o600 });
    const link = path.join(traces, `link-${n++}`);
    symlinkSync(target, link);
    for (const where of [link, path.join(traces, 'missing', 'dir', 'trace'), traces]) {
      const r = await c.run(['-storage', 'file'], { env: { CORVENDALE_TRACE: where } });
      assert.equal(r.stderr, '');
      assert.equal(JSON.parse(r.stdout).status, 'pending', where);
    }
    assert.equal(readFileSync(target, 'utf8'), 'kept', 'nothing written through the link');
  });

  test('a trace in the state directory is never written, and the run is unchanged', async () => {
    const c = ctx.caller({ project: 'in-state' });
    await c.run(['-storage', 'file']); // a config.json and an attempt record to keep
    const state = c.home.state;
    const config = path.join(state, 'config.json');
    const link = path.join(traces, `state-link-${n++}`);
    symlinkSync(state, link);
    const places = [config, path.join(state, 'trace.log'), path.join(state, 'attempts', '..', 'config.json'), path.join(link, 'config.json'), state];
    for (const where of places) {
      const plain = await c.run([], { env: { CORVENDALE_TRACE: undefined } });
      const before = readFileSync(config);
      const traced = await c.run([], { env: { CORVENDALE_TRACE: where } });
      assert.equal(traced.stdout, plain.stdout, where);
      assert.equal(traced.code, plain.code, where);
      assert.equal(traced.stderr, '');
      assert.deepEqual(readFileSync(config), before, `${where}: config.json untouched`);
      assert.ok(!existsSync(path.join(state, 'trace.log')), `${where}: nothing made in the state directory`);
    }
  });

  test('a file size limit at the trace changes nothing', async () => {
    const c = ctx.caller({ project: 'file-size' });
    const where = path.join(traces, `full-${n++}.log`);
    writeFileSync(where, 'x'.repeat(4096), { mode: 0o600 });
    // 2048 bytes: enough for the state's files, not for one more line of the trace.
    const limited = ['bash', '-c', 'ulimit -f 2 && exec "$@"', 'limit'];
    const plain = await c.run(['-storage', 'file'], { launcher: limited, env: { CORVENDALE_TRACE: undefined } });
    const traced = await c.run(['-storage', 'file'], { launcher: limited, env: { CORVENDALE_TRACE: where } });
    assert.equal(plain.signal, null);
    assert.equal(JSON.parse(plain.stdout).status, 'pending');
    assert.equal(traced.signal, null, 'the run ended by a signal');
    assert.equal(traced.stdout, plain.stdout);
    assert.equal(traced.code, plain.code);
    assert.equal(traced.stderr, '');
    assert.equal(readFileSync(where, 'utf8'), 'x'.repeat(4096));
  });

  test('a whole sign-in in both storages traces what it did and no secret', async () => {
    for (const storage of ['file', ...(keyringAvailable() ? ['keyring'] : [])]) {
      const c = ctx.caller({ project: `whole-${storage}` });
      await signIn(c, storage);
      await c.run([]); // a report once the attempt has ended
      const text = c.traceText();
      // The summary counts attempts, not the empty entry an ended attempt leaves.
      assert.match(text, /config: 0 projects, 0 connections, 0 pending attempts, default storage none\n/);
      assert.match(text, /config: 1 projects, 0 connections, 1 pending attempts,/);
      assert.match(text, /config: 1 projects, 1 connections, 0 pending attempts,[^\n]*\n[^\n]* record: \{"status":"configured"/);
      assert.match(text, new RegExp(`storage: ${storage}`));
      assert.match(text, /https: POST test\.corvendale\.example\/api\/auth\/result\/v0 via proxy 127\.0\.0\.1:\d+ \(HTTPS_PROXY\), trusting SSL_CERT_FILE .*: 200 in \d+ ms/);
      assert.match(text, /https: GET test\.corvendale\.example\/api\/user\/getQoId\/v0 .*: 200/);
      assert.match(text, /record: \{"status":"connected"/);
      for (const s of ctx.platform.secrets) assert.ok(!text.includes(s), `a secret in the trace of a ${storage} sign-in`);
      assert.ok(!/Bearer|access_token|code_challenge|state=/.test(text), text);
    }
  });
});

test('cleanup', () => rmSync(traces, { recursive: true, force: true }));

secretScan(ctx);
