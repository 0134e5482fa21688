// Runs the built command as callers do, and checks the state directory it leaves.
//
// CORVENDALE_BIN names the binary (CTest sets it); every run gets a throwaway HOME and a proxy on
// loopback, so nothing else is ever contacted.
'use strict';

const assert = require('node:assert/strict');
const { spawn, execFile, execFileSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const bin = process.env.CORVENDALE_BIN || path.join(__dirname, '..', '..', 'build', 'corvendale-auth');
const testHost = 'test.corvendale.example';

// A fresh home; its state directory is not made.
function makeHome(prefix = 'corvendale-rel-') {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  return { home, state: path.join(home, '.qocorvendale') };
}

// One run. Resolves to { code, signal, stdout, stderr, record, started, ended } once it ends;
// record is the parsed line or undefined. opts: env (added), timeoutMs (default 30 s),
// killAfterMs (SIGKILL at that moment; the run's answer is then whatever it got out).
function run(home, args, opts = {}) {
  return new Promise((resolve, reject) => {
    // A proxy that refuses at once on loopback, unless the test brings its own platform.
    const env = { PATH: process.env.PATH, HOME: home, HTTPS_PROXY: 'http://127.0.0.1:9', ...(opts.env || {}) };
    for (const k of ['ASAN_OPTIONS', 'UBSAN_OPTIONS', 'DBUS_SESSION_BUS_ADDRESS', 'XDG_RUNTIME_DIR', 'XDG_DATA_HOME']) {
      if (process.env[k] !== undefined && env[k] === undefined) env[k] = process.env[k];
    }
    const started = process.hrtime.bigint();
    const child = spawn(bin, args, { env, cwd: opts.cwd || home, stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => (stdout += d));
    child.stderr.on('data', (d) => (stderr += d));
    const limit = setTimeout(() => child.kill('SIGKILL'), opts.timeoutMs || 30000);
    let killer;
    if (opts.killAfterMs !== undefined) killer = setTimeout(() => child.kill('SIGKILL'), opts.killAfterMs);
    child.on('error', reject);
    child.on('close', (code, signal) => {
      clearTimeout(limit);
      if (killer) clearTimeout(killer);
      const ended = process.hrtime.bigint();
      let record;
      const lines = stdout.split('\n');
      if (lines.length === 2 && lines[1] === '') {
        try {
          record = JSON.parse(lines[0]);
        } catch {
          record = undefined;
        }
      }
      resolve({ code, signal, stdout, stderr, record, started, ended });
    });
  });
}

// A finished run printed exactly one record and exited with the status its word maps to.
const exitZero = new Set(['pending', 'connected', 'configured', 'disconnected', 'unconfigured', 'default_storage_set']);
function assertAnswered(r, what = '') {
  assert.equal(r.signal, null, `${what} ended by ${r.signal}; stderr: ${r.stderr}`);
  assert.ok(r.record && typeof r.record.status === 'string', `${what} printed no single record: ${JSON.stringify(r.stdout)} stderr: ${r.stderr}`);
  const want = r.record.status === 'invalid_arguments' ? 2 : exitZero.has(r.record.status) ? 0 : 1;
  assert.equal(r.code, want, `${what} exit status for ${r.stdout}`);
  return r.record;
}

// Identifiers: 43 characters of unpadded base64url decoding to 32 bytes.
const newID = () => crypto.randomBytes(32).toString('base64url');
const validID = (s) => typeof s === 'string' && /^[A-Za-z0-9_-]{42}[AEIMQUYcgkosw048]$/.test(s);
const environments = new Set(['test', 'prod', 'internal-test']);
const storages = new Set(['file', 'keyring']);

function readIfExists(p) {
  try {
    return fs.readFileSync(p, 'utf8');
  } catch (e) {
    if (e.code === 'ENOENT') return undefined;
    throw e;
  }
}

// Checks what a reader of the state directory relies on and returns the parsed configuration
// (undefined when there is none): config.json, when present, is complete and valid; every
// connection it names has its token record, every attempt its attempt record ("file" storage;
// a "keyring" record is looked up with keyringHas when given).
function checkState(state, { keyringHas } = {}) {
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
    const file = path.join(state, kind, id, kind === 'attempts' ? 'pending.json' : 'oauth.json');
    const body = readIfExists(file);
    if (body === undefined) return false;
    JSON.parse(body);
    return true;
  };
  for (const [id, conn] of Object.entries(c.connections)) {
    assert.ok(validID(id) && environments.has(conn.environment) && storages.has(conn.storage), `connection ${id}`);
    assert.ok(hasRecord(conn.storage, 'connections', id), `connection ${id} has no token record`);
  }
  for (const [project, envs] of Object.entries(c.projects)) {
    for (const [env, id] of Object.entries(envs || {})) {
      assert.ok(c.connections[id] && c.connections[id].environment === env, `project ${project} ${env} names ${id}`);
    }
  }
  for (const [project, envs] of Object.entries(c.pending)) {
    for (const [env, p] of Object.entries(envs || {})) {
      assert.ok(environments.has(env) && validID(p.id) && storages.has(p.storage) && Number.isInteger(p.expires_at), `pending ${project} ${env}`);
    }
  }
  return c;
}

// The attempts that config.json names without their attempt record.
function attemptsWithoutRecord(state, c, { keyringHas } = {}) {
  const missing = [];
  for (const envs of Object.values(c ? c.pending : {})) {
    for (const p of Object.values(envs || {})) {
      const there =
        p.storage === 'keyring'
          ? !keyringHas || keyringHas('attempts', p.id)
          : readIfExists(path.join(state, 'attempts', p.id, 'pending.json')) !== undefined;
      if (!there) missing.push(p.id);
    }
  }
  return missing;
}

// Whether the Secret Service holds the record's item (secret-tool, Debian's libsecret-tools).
function keyringLookup(kind, id) {
  return new Promise((resolve) => {
    execFile('secret-tool', ['lookup', 'target', `qocorvendale:${kind}/${id}`], (err, stdout) => resolve(!err && stdout.length > 0));
  });
}

// What keyringHas needs for one configuration, asked for ahead (the lookups are asynchronous,
// so the local platform in this process keeps answering). Token records are never deleted, so
// one that was found once is not looked up again.
async function keyringView(state, known) {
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
  await Promise.all(ask.map(async ([kind, id]) => {
    if (!(await keyringLookup(kind, id))) return;
    found.add(`${kind}/${id}`);
    if (kind === 'connections') known.add(id);
  }));
  return (kind, id) => (kind === 'connections' && known.has(id)) || found.has(`${kind}/${id}`);
}

// A Secret Service to test against: the session bus of scripts/with-keyring.sh and secret-tool.
function keyringAvailable() {
  if (!process.env.DBUS_SESSION_BUS_ADDRESS) return false;
  try {
    execFileSync('secret-tool', ['--version'], { stdio: 'ignore' });
    return true;
  } catch (e) {
    return e.status !== undefined; // it ran, whatever it said
  }
}

// Every path under dir with its type and content (for files), to show that nothing changed.
function snapshot(dir) {
  const out = {};
  const walk = (p) => {
    let st;
    try {
      st = fs.lstatSync(p);
    } catch {
      return;
    }
    const rel = path.relative(dir, p) || '.';
    if (st.isDirectory()) {
      out[rel] = `dir ${st.mode & 0o7777} ${st.uid}`;
      for (const e of fs.readdirSync(p).sort()) walk(path.join(p, e));
    } else if (st.isFile()) {
      out[rel] = `file ${st.mode & 0o7777} ${st.uid} ${fs.readFileSync(p, 'base64')}`;
    } else if (st.isSymbolicLink()) {
      out[rel] = `link ${fs.readlinkSync(p)}`;
    } else {
      out[rel] = `other ${st.mode}`;
    }
  };
  walk(dir);
  return out;
}

// A config.json written as the command writes it (indented by two spaces, keys sorted).
function writeConfig(state, c, mode = 0o600) {
  const sortDeep = (v) => (v && typeof v === 'object' ? Object.fromEntries(Object.keys(v).sort().map((k) => [k, sortDeep(v[k])])) : v);
  const body = {};
  if (c.default_storage) body.default_storage = c.default_storage;
  body.projects = sortDeep(c.projects || {});
  body.connections = sortDeep(c.connections || {});
  body.pending = sortDeep(c.pending || {});
  fs.mkdirSync(state, { recursive: true, mode: 0o700 });
  fs.writeFileSync(path.join(state, 'config.json'), JSON.stringify(body, null, 2), { mode });
}

// A "file" record as the command stores it.
function writeRecord(state, kind, id, value, mode = 0o600) {
  const dir = path.join(state, kind, id);
  fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
  const file = path.join(dir, kind === 'attempts' ? 'pending.json' : 'oauth.json');
  fs.writeFileSync(file, JSON.stringify(value), { mode });
  return file;
}

module.exports = {
  bin, testHost, makeHome, run, assertAnswered, newID, validID, checkState, attemptsWithoutRecord,
  keyringView, keyringAvailable, snapshot, writeConfig, writeRecord, readIfExists,
};
