// Runs the built command as a caller does: a separate process with its own HOME, the proxy
// variables and the throwaway authority, no standard input. Every run's output is kept for the
// secret scan.
import { execFile, execFileSync, spawn, spawnSync } from 'node:child_process';
import { lstatSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync, renameSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { repoRoot } from './environments.js';

export const binary = process.env.CORVENDALE_BIN ?? path.join(repoRoot, 'build', 'corvendale-auth');
export const lockHolder =
  process.env.CORVENDALE_LOCK_HOLDER ?? path.join(repoRoot, 'build', 'tests', 'e2e', 'ofd_lock_holder');

// Everything any run printed, on either stream.
export const captured = [];

// The variables a run inherits: the keyring session's (so "keyring" reaches the private Secret
// Service), the sanitizers' settings, and nothing of the test runner's own proxy settings.
const inherited = [
  'PATH',
  'DBUS_SESSION_BUS_ADDRESS',
  'XDG_RUNTIME_DIR',
  'XDG_DATA_HOME',
  'ASAN_OPTIONS',
  'UBSAN_OPTIONS',
  'LSAN_OPTIONS',
];

export function baseEnv() {
  const env = {};
  for (const k of inherited) if (process.env[k] !== undefined) env[k] = process.env[k];
  return env;
}

// Runs the command; resolves { stdout, stderr, code, signal }.
export function run(args, { home, env = {}, cwd, platform, timeout = 30_000 } = {}) {
  const full = { ...baseEnv(), ...(platform ? platform.clientEnv() : {}), ...env };
  if (home !== undefined && !('HOME' in env)) full.HOME = home.dir;
  for (const [k, v] of Object.entries(full)) if (v === undefined) delete full[k];
  return new Promise((resolve) => {
    const child = execFile(
      binary,
      args,
      { env: full, cwd: cwd ?? home?.dir ?? os.tmpdir(), timeout, encoding: 'utf8', maxBuffer: 1 << 20 },
      (err, stdout, stderr) => {
        captured.push({ args, stdout, stderr });
        resolve({ stdout, stderr, code: child.exitCode ?? (err && err.code), signal: child.signalCode });
      },
    );
    child.stdin.end();
  });
}

// A throwaway home directory and views of its state directory.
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

  // Replaces config.json the way the command does (owner-only file, one rename), as another
  // tool of the user's might have left it.
  writeConfig(value) {
    const tmp = this.file('.edit');
    writeFileSync(tmp, encodeConfig(value), { mode: 0o600 });
    renameSync(tmp, this.file('config.json'));
  }

  // Every entry under the state directory: relative path -> { type, mode, uid, size }.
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

// The Secret Service, read as the user's other tools would: the record's bytes or undefined.
export function keyringGet(kind, id) {
  try {
    return execFileSync('secret-tool', ['lookup', 'target', `qocorvendale:${kind}/${id}`], {
      encoding: 'utf8',
      stdio: ['ignore', 'pipe', 'ignore'],
    });
  } catch {
    return undefined;
  }
}

// The label and attributes of the record's item, to check how it is filed.
export function keyringAttributes(kind, id) {
  try {
    // secret-tool writes the label to stdout and the attributes to stderr.
    const r = spawnSync('secret-tool', ['search', '--unlock', 'target', `qocorvendale:${kind}/${id}`], {
      encoding: 'utf8',
      stdio: ['ignore', 'pipe', 'pipe'],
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
  execFileSync('secret-tool', ['clear', 'target', `qocorvendale:${kind}/${id}`], { stdio: 'ignore' });
}

// Starts the lock holder on config.lock; resolves { release() } once it holds the lock.
export function holdLock(file) {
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
