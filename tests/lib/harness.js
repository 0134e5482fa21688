// Runs the built command as a caller does and reads what it leaves behind, for every suite, the
// demo and the benchmarks: a separate process with its own HOME, the proxy variables of the local
// platform (without one, a proxy that refuses at once on loopback, so nothing else is ever
// contacted), no standard input. Every run's output is kept for the secret scan.
//
// CORVENDALE_BIN names the binary and CORVENDALE_LOCK_HOLDER the lock holder (CTest sets both).
import assert from 'node:assert/strict';
import { execFile, execFileSync, spawn, spawnSync } from 'node:child_process';
import {
  chmodSync,
  lstatSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  readlinkSync,
  renameSync,
  rmSync,
  symlinkSync,
  writeFileSync,
} from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { repoRoot, testHost } from './environments.js';
import * as windows from './windows.js';
import { identifier } from './http-util.js';

export { testHost, identifier };

export const binary = process.env.CORVENDALE_BIN ?? path.join(repoRoot, 'build', 'corvendale-auth');
// The command built with a short deadline (tests/e2e/helpers/short_deadline.cpp), for the case of
// a run that outlasts it; undefined where it is not built.
export const shortDeadlineBinary = process.env.CORVENDALE_SHORT_DEADLINE_BIN;
export const lockHolder =
  process.env.CORVENDALE_LOCK_HOLDER ?? path.join(repoRoot, 'build', 'tests', 'e2e', 'ofd_lock_holder');

// Everything any run printed, on either stream, with its one record (undefined when it printed
// anything else).
export const captured = [];

// The trace files of the runs (CORVENDALE_TRACE), for the secret scan. After traceEveryRun() every
// run that names no CORVENDALE_TRACE itself appends to the trace file of its home.
export const traceFiles = new Set();
let traceDir;
export function traceEveryRun() {
  traceDir ??= mkdtempSync(path.join(os.tmpdir(), 'corvendale-traces-'));
  return traceDir;
}
// The trace file that runs of this home append to once traceEveryRun() was called.
export const traceFileOf = (home) => path.join(traceEveryRun(), `${home ? path.basename(home.dir) : 'no-home'}.trace`);
// Every trace file's text, for the scan.
export function traceTexts() {
  const text = (f) => {
    try {
      return readFileSync(f, 'utf8');
    } catch {
      return ''; // never made (a trace that could not be opened), or no file
    }
  };
  return [...traceFiles].map((f) => ({ file: f, text: text(f) }));
}

// The variables a run inherits: the sanitizers' settings, and nothing of the test runner's own
// proxy settings.
const inherited = ['PATH', 'ASAN_OPTIONS', 'UBSAN_OPTIONS', 'LSAN_OPTIONS'];

// The session of a private Secret Service, made by scripts/with-keyring.sh, which names its bus
// in CORVENDALE_PRIVATE_BUS. Any other session bus is the user's own: no run and no secret-tool
// call ever gets it, whatever the runner's environment holds. Without a private one they get a
// bus address where nothing listens (so "keyring" fails at once) and no runtime directory, which
// would otherwise lead D-Bus to the user's bus too.
export const privateKeyring =
  Boolean(process.env.CORVENDALE_PRIVATE_BUS) &&
  process.env.CORVENDALE_PRIVATE_BUS === process.env.DBUS_SESSION_BUS_ADDRESS;

export function keyringEnv() {
  if (!privateKeyring) {
    return { DBUS_SESSION_BUS_ADDRESS: `unix:path=${path.join(os.tmpdir(), 'corvendale-no-session-bus')}` };
  }
  const env = {};
  for (const k of ['DBUS_SESSION_BUS_ADDRESS', 'XDG_RUNTIME_DIR', 'XDG_DATA_HOME']) {
    if (process.env[k] !== undefined) env[k] = process.env[k];
  }
  return env;
}

export function baseEnv() {
  const env = {};
  for (const k of inherited) if (process.env[k] !== undefined) env[k] = process.env[k];
  return { ...env, ...keyringEnv() };
}

// Nothing listens on the discard port of loopback: every connection is refused at once.
const refusingProxy = { HTTPS_PROXY: 'http://127.0.0.1:9' };

// Runs the command; resolves { stdout, stderr, code, signal, record, started, ended } once it
// ends. record is the printed line parsed when exactly one line was printed, else undefined;
// started and ended are process.hrtime.bigint() readings. Options:
//   home       a Home: HOME (unless env names one) and the working directory
//   platform   a LocalPlatform whose clientEnv() the run gets
//   env        variables added last (undefined removes one)
//   cwd        the working directory (default: the home's, else the temporary directory)
//   timeout    milliseconds before SIGKILL (30 s)
//   killAfter  milliseconds after which the run is killed with SIGKILL on purpose
//   launcher   words run in front of the binary, which then follows as their first argument
//              (a shell that sets limits or makes arguments of raw bytes, then execs "$0" "$@")
//   onSpawn    called with the child process once it is started
//   binary     the command to run instead of the one CORVENDALE_BIN names
export function run(args, { home, env = {}, cwd, platform, timeout = 30_000, killAfter, launcher, onSpawn, binary: program = binary } = {}) {
  const full = { ...baseEnv(), ...(platform ? platform.clientEnv() : refusingProxy), ...env };
  if (home !== undefined && !('HOME' in env)) full.HOME = home.dir;
  if (traceDir !== undefined && !('CORVENDALE_TRACE' in env)) full.CORVENDALE_TRACE = traceFileOf(home);
  for (const [k, v] of Object.entries(full)) if (v === undefined) delete full[k];
  if (typeof full.CORVENDALE_TRACE === 'string' && path.isAbsolute(full.CORVENDALE_TRACE)) traceFiles.add(full.CORVENDALE_TRACE);
  const command = windows.mode ? windows.commandLine(program, args, full) : { file: program, args, env: full };
  const once = () => new Promise((resolve, reject) => {
    const started = process.hrtime.bigint();
    const [file, ...words] = launcher
      ? [...launcher, command.file, ...command.args]
      : [command.file, ...command.args];
    const child = spawn(file, words, {
      env: command.env,
      cwd: cwd ?? home?.dir ?? os.tmpdir(),
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let stdout = '';
    let stderr = '';
    child.stdout.setEncoding('utf8').on('data', (d) => (stdout += d));
    child.stderr.setEncoding('utf8').on('data', (d) => (stderr += d));
    const limit = setTimeout(() => child.kill('SIGKILL'), timeout);
    const killer = killAfter === undefined ? undefined : setTimeout(() => child.kill('SIGKILL'), killAfter);
    child.on('error', reject);
    onSpawn?.(child);
    child.on('close', (code, signal) => {
      clearTimeout(limit);
      clearTimeout(killer);
      const ended = process.hrtime.bigint();
      const record = recordOf(stdout);
      captured.push({ args, stdout, stderr, record });
      resolve({ stdout, stderr, code, signal, record, started, ended });
    });
  });
  // Under Wine, a start that never reached the command (Wine's own failure, which a loaded
  // machine shows now and then) is tried again, and said; the command's own answers never are.
  const tried = async (left) => {
    const r = await once();
    if (command.launched === undefined || command.launched() || left === 0) return r;
    console.error(`# Wine did not start the command (status ${r.code}, ${JSON.stringify(r.stderr)}); again`);
    return tried(left - 1);
  };
  return tried(2);
}

// The one record of a run's output, or undefined when it printed anything else.
function recordOf(stdout) {
  const lines = stdout.split('\n');
  if (lines.length !== 2 || lines[1] !== '') return undefined;
  try {
    return JSON.parse(lines[0]);
  } catch {
    return undefined;
  }
}

// The exit status each status word maps to.
const success = new Set(['pending', 'connected', 'configured', 'disconnected', 'unconfigured', 'default_storage_set', 'version']);
export const exitFor = (status) => (status === 'invalid_arguments' ? 2 : success.has(status) ? 0 : 1);

// A finished run printed exactly one record and exited with the status its word maps to.
export function assertAnswered(r, what = '') {
  assert.equal(r.signal, null, `${what} ended by ${r.signal}; stderr: ${r.stderr}`);
  assert.ok(r.record && typeof r.record.status === 'string', `${what} printed no single record: ${JSON.stringify(r.stdout)} stderr: ${r.stderr}`);
  assert.equal(r.code, exitFor(r.record.status), `${what} exit status for ${r.stdout}`);
  return r.record;
}

// Identifiers: 43 characters of unpadded base64url decoding to 32 bytes.
export const validId = (s) => typeof s === 'string' && /^[A-Za-z0-9_-]{42}[AEIMQUYcgkosw048]$/.test(s);
const environmentNames = new Set(['test', 'prod', 'internal-test']);
const storages = new Set(['file', 'keyring']);

// A throwaway home directory and views of its state directory (not made until a run makes it).
export class Home {
  constructor() {
    this.dir = mkdtempSync(path.join(os.tmpdir(), 'corvendale-home-'));
    this.state = path.join(this.dir, '.qocorvendale');
  }

  file(...parts) {
    return path.join(this.state, ...parts);
  }

  config() {
    return JSON.parse(readFileSync(this.file('config.json'), 'utf8'));
  }

  // The file's identity: a replacement (even with the same bytes) gives a new inode.
  configStamp() {
    const st = lstatSync(this.file('config.json'));
    return `${st.ino}:${st.mtimeMs}:${this.configBytes()}`;
  }

  configBytes() {
    return readFileSync(this.file('config.json'), 'utf8');
  }

  writeConfig(value) {
    writeConfig(this.state, value);
  }

  // Every entry under the state directory: relative path -> { type, mode, uid, size }, or
  // undefined when there is no state directory.
  tree() {
    const out = {};
    const walk = (dir, rel) => {
      for (const name of readdirSync(dir).sort()) {
        const p = path.join(dir, name);
        const r = rel ? `${rel}/${name}` : name;
        const st = lstatSync(p);
        const type = st.isDirectory() ? 'dir' : st.isFile() ? 'file' : st.isSymbolicLink() ? 'link' : 'other';
        out[r] = { type, mode: st.mode & 0o7777, uid: st.uid, size: st.size };
        if (type === 'dir') walk(p, r);
      }
    };
    try {
      lstatSync(this.state);
    } catch {
      return undefined;
    }
    walk(this.state, '');
    return out;
  }

  remove() {
    rmSync(this.dir, { recursive: true, force: true });
  }
}

// Every path under dir with its type, mode, owner and content (for files) or target (for
// links), to show that nothing changed.
export function snapshot(dir) {
  const out = {};
  const walk = (p) => {
    let st;
    try {
      st = lstatSync(p);
    } catch {
      return;
    }
    const rel = path.relative(dir, p) || '.';
    if (st.isDirectory()) {
      out[rel] = `dir ${st.mode & 0o7777} ${st.uid}`;
      for (const e of readdirSync(p).sort()) walk(path.join(p, e));
    } else if (st.isFile()) {
      out[rel] = `file ${st.mode & 0o7777} ${st.uid} ${readFileSync(p, 'base64')}`;
    } else if (st.isSymbolicLink()) {
      out[rel] = `link ${readlinkSync(p)}`;
    } else {
      out[rel] = `other ${st.mode}`;
    }
  };
  walk(dir);
  return out;
}

export function readIfExists(p) {
  try {
    return readFileSync(p, 'utf8');
  } catch (e) {
    if (e.code === 'ENOENT') return undefined;
    throw e;
  }
}

// Encodes a configuration as the command writes config.json: two-space indentation, maps sorted
// by key, the safe escaping of "<", ">" and "&", no final newline.
export function encodeConfig(cfg) {
  const sorted = (m, f) =>
    m === null ? null : Object.fromEntries(Object.keys(m).sort(byteOrder).map((k) => [k, f(m[k])]));
  const ordered = {};
  if (cfg.default_storage) ordered.default_storage = cfg.default_storage;
  const map = (k) => (cfg[k] === undefined ? {} : cfg[k]);
  ordered.projects = sorted(map('projects'), (inner) => sorted(inner, (id) => id));
  ordered.connections = sorted(map('connections'), (c) => ({ environment: c.environment, storage: c.storage }));
  ordered.pending = sorted(map('pending'), (inner) =>
    sorted(inner, (q) => ({ id: q.id, storage: q.storage, expires_at: q.expires_at })),
  );
  return JSON.stringify(ordered, null, 2)
    .replace(/</g, '\\u003c')
    .replace(/>/g, '\\u003e')
    .replace(/&/g, '\\u0026')
    .replace(/\u2028/g, '\\u2028')
    .replace(/\u2029/g, '\\u2029');
}

const byteOrder = (a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b));

// Writes config.json into a state directory (made owner-only when missing) the way the command
// does (encodeConfig, a file of the given mode, one rename), as another tool of the user's might
// have left it.
export function writeConfig(state, cfg, mode = 0o600) {
  mkdirSync(state, { recursive: true, mode: 0o700 });
  const tmp = path.join(state, '.edit');
  writeFileSync(tmp, encodeConfig(cfg), { mode });
  if (windows.mode === 'native' && mode === 0o600) windows.access.ownerOnly(tmp);
  renameSync(tmp, path.join(state, 'config.json'));
}

// Where a "file" record of the kind ("attempts" or "connections") lives.
export const recordFile = (state, kind, id) =>
  path.join(state, kind, id, kind === 'attempts' ? 'pending.json' : 'oauth.json');

// A "file" record as the command stores it; returns its path.
export function writeRecord(state, kind, id, value, mode = 0o600) {
  const file = recordFile(state, kind, id);
  mkdirSync(path.dirname(file), { recursive: true, mode: 0o700 });
  writeFileSync(file, JSON.stringify(value), { mode });
  if (windows.mode === 'native' && mode === 0o600) windows.access.ownerOnly(file);
  return file;
}

// Checks what a reader of the state directory relies on and returns the parsed configuration
// (undefined when there is none): config.json, when present, is complete and valid; every
// connection it names has its token record, every attempt its attempt record ("file" storage;
// a "keyring" record is looked up with keyringHas when given).
export function checkState(state, { keyringHas } = {}) {
  const text = readIfExists(path.join(state, 'config.json'));
  if (text === undefined) return undefined;
  let c;
  try {
    c = JSON.parse(text);
  } catch (e) {
    assert.fail(`config.json is not JSON (${e.message}): ${JSON.stringify(text.slice(0, 200))}`);
  }
  for (const m of ['projects', 'connections', 'pending']) assert.equal(typeof c[m], 'object', `config.json "${m}"`);
  assert.ok(c.default_storage === undefined || storages.has(c.default_storage), 'default_storage');
  const hasRecord = (storage, kind, id) => {
    if (storage === 'keyring') return keyringHas ? keyringHas(kind, id) : true;
    const body = readIfExists(recordFile(state, kind, id));
    if (body === undefined) return false;
    JSON.parse(body);
    return true;
  };
  for (const [id, conn] of Object.entries(c.connections)) {
    assert.ok(validId(id) && environmentNames.has(conn.environment) && storages.has(conn.storage), `connection ${id}`);
    assert.ok(hasRecord(conn.storage, 'connections', id), `connection ${id} has no token record`);
  }
  for (const [project, envs] of Object.entries(c.projects)) {
    for (const [env, id] of Object.entries(envs || {})) {
      assert.ok(c.connections[id] && c.connections[id].environment === env, `project ${project} ${env} names ${id}`);
    }
  }
  for (const [project, envs] of Object.entries(c.pending)) {
    for (const [env, p] of Object.entries(envs || {})) {
      assert.ok(
        environmentNames.has(env) && validId(p.id) && storages.has(p.storage) && Number.isInteger(p.expires_at),
        `pending ${project} ${env}`,
      );
    }
  }
  return c;
}

// The attempts that config.json names without their attempt record.
export function attemptsWithoutRecord(state, c, { keyringHas } = {}) {
  const missing = [];
  for (const envs of Object.values(c ? c.pending : {})) {
    for (const p of Object.values(envs || {})) {
      const there =
        p.storage === 'keyring'
          ? !keyringHas || keyringHas('attempts', p.id)
          : readIfExists(recordFile(state, 'attempts', p.id)) !== undefined;
      if (!there) missing.push(p.id);
    }
  }
  return missing;
}

// The Secret Service, read as the user's other tools read it (secret-tool, Debian's
// libsecret-tools), on the private session only.
const keyringTarget = (kind, id) => `qocorvendale:${kind}/${id}`;
const secretToolEnv = () => ({ PATH: process.env.PATH, HOME: process.env.HOME, ...keyringEnv() });

// A Secret Service to test against: the private session of scripts/with-keyring.sh and secret-tool.
export function keyringAvailable() {
  if (!privateKeyring) return false;
  try {
    execFileSync('secret-tool', ['--version'], { stdio: 'ignore', env: secretToolEnv() });
    return true;
  } catch (e) {
    return e.status !== undefined; // it ran, whatever it said
  }
}

// The record's bytes or undefined.
export function keyringGet(kind, id) {
  if (windows.mode) return windows.credentials.get(kind, id);
  try {
    return execFileSync('secret-tool', ['lookup', 'target', keyringTarget(kind, id)], {
      encoding: 'utf8',
      stdio: ['ignore', 'pipe', 'ignore'],
      env: secretToolEnv(),
    });
  } catch {
    return undefined;
  }
}

// Whether the Secret Service holds the record's item, asked without blocking, so that a local
// platform in this process keeps answering meanwhile.
export function keyringHasItem(kind, id) {
  if (windows.mode) return Promise.resolve(windows.credentials.get(kind, id) !== undefined);
  return new Promise((resolve) => {
    execFile('secret-tool', ['lookup', 'target', keyringTarget(kind, id)], { env: secretToolEnv() }, (err, stdout) =>
      resolve(!err && stdout.length > 0),
    );
  });
}

// The label and attributes of the record's item, to check how it is filed.
export function keyringAttributes(kind, id) {
  if (windows.mode) return windows.credentials.attributes(kind, id);
  try {
    // secret-tool writes the label to stdout and the attributes to stderr.
    const r = spawnSync('secret-tool', ['search', '--unlock', 'target', keyringTarget(kind, id)], {
      encoding: 'utf8',
      stdio: ['ignore', 'pipe', 'pipe'],
      env: secretToolEnv(),
    });
    const text = `${r.stdout}\n${r.stderr}`;
    const attrs = {};
    for (const line of text.split('\n')) {
      const m = /^(label|attribute\.(\w+)) = (.*)$/.exec(line);
      if (m) attrs[m[2] ?? 'label'] = m[3];
    }
    return attrs;
  } catch {
    return undefined;
  }
}

export function keyringDelete(kind, id) {
  if (windows.mode) return windows.credentials.delete(kind, id);
  execFileSync('secret-tool', ['clear', 'target', keyringTarget(kind, id)], { stdio: 'ignore', env: secretToolEnv() });
}

// What checkState's keyringHas needs for one configuration, asked for ahead. Token records are
// never deleted, so one that was found once (remembered in known) is not looked up again.
export async function keyringView(state, known) {
  const text = readIfExists(path.join(state, 'config.json'));
  let c;
  try {
    c = JSON.parse(text);
  } catch {
    return () => true; // checkState reports the file itself
  }
  const found = new Set();
  const ask = [];
  for (const [id, conn] of Object.entries(c.connections || {})) {
    if (conn.storage === 'keyring' && !known.has(id)) ask.push(['connections', id]);
  }
  for (const envs of Object.values(c.pending || {})) {
    for (const p of Object.values(envs || {})) if (p.storage === 'keyring') ask.push(['attempts', p.id]);
  }
  await Promise.all(
    ask.map(async ([kind, id]) => {
      if (!(await keyringHasItem(kind, id))) return;
      found.add(`${kind}/${id}`);
      if (kind === 'connections') known.add(id);
    }),
  );
  return (kind, id) => (kind === 'connections' && known.has(id)) || found.has(`${kind}/${id}`);
}

// Starts the lock holder on config.lock; resolves { release() } once it holds the lock.
export function holdLock(file) {
  if (windows.mode) return windows.holdLock(file);
  return new Promise((resolve, reject) => {
    const child = spawn(lockHolder, [file], { stdio: ['pipe', 'pipe', 'inherit'] });
    child.on('error', reject);
    child.stdout.setEncoding('utf8');
    child.stdout.once('data', (d) => {
      if (d.startsWith('locked')) {
        resolve({
          release: () =>
            new Promise((done) => {
              child.on('exit', done);
              child.stdin.end();
            }),
        });
      } else reject(new Error(`lock holder said ${d}`));
    });
    child.on('exit', (code) => code && reject(new Error(`lock holder exited ${code}`)));
  });
}

// How the command files a record in the keyring: the Secret Service item's label and
// attributes, or on Windows the credential's target, user name, type and persistence.
export function keyringFiling(kind, id) {
  if (windows.mode) return windows.credentials.expected(kind, id);
  return { label: keyringTarget(kind, id), target: keyringTarget(kind, id), username: `${kind}/${id}` };
}

// What another tool of the user's does to an owner-only path: opens it to the group or to
// others, or makes it owner-only again. Permission bits (under Wine too, which derives its
// access lists from them); on Windows, access entries.
const permissionBits = {
  openToGroup: (p, { write = false } = {}) => chmodSync(p, lstatSync(p).isDirectory() ? 0o750 : write ? 0o660 : 0o640),
  openToOthers: (p) => chmodSync(p, lstatSync(p).isDirectory() ? 0o755 : 0o644),
  ownerOnly: (p) => chmodSync(p, lstatSync(p).isDirectory() ? 0o700 : 0o600),
};
export const access = windows.mode === 'native' ? windows.access : permissionBits;

// A link to a directory: a symbolic link; on Windows a junction, which needs no privilege.
export function linkDirectory(target, at) {
  if (windows.mode === 'native') return windows.junction(target, at);
  symlinkSync(target, at);
}

// The project key the command derives from a working directory with its links resolved.
export const projectKeyOf = (realPath) => windows.windowsPath(realPath);

// Why the named case cannot hold for the command under test, or undefined (lib/windows.js).
export const skipReason = (name) => windows.skipReason(name);
