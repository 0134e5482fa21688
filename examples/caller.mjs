#!/usr/bin/env node
// An example caller of corvendale-auth: connects a project to an environment the way an editor
// plug-in would, with Node's standard library alone.
//
//   node examples/caller.mjs -host test.corvendale.example [-project P] [-storage file|keyring]
//
// CORVENDALE_AUTH names the command (default: corvendale-auth on PATH). It prints what it does on
// standard error and, once connected, one line {"connection": ID, "storage": S, "token_bytes": N}
// on standard output: it reads the token to show how, and never prints it.
//
// The loop: start a sign-in (-storage), show the URL, run -resume after "retry_after" seconds
// until the answer is final. "busy" and "rate_limited" repeat the same step after "retry_after";
// "unavailable" is retried a few times; every other status ends the loop.
import { execFile } from 'node:child_process';
import { readFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';

const command = process.env.CORVENDALE_AUTH || 'corvendale-auth';
// retry_after can be as large as 9223372036854775807: every wait is capped by the caller's own
// bound (and JSON.parse turns such a number into an inexact double anyway).
const maxWaitSeconds = 30;
const maxUnavailable = 3;

const note = (text) => process.stderr.write(`caller: ${text}\n`);
const sleep = (seconds) => new Promise((r) => setTimeout(r, seconds * 1000));

// One run: resolves { record, code }. The command prints one JSON line on standard output and
// nothing on standard error; it reads nothing from standard input.
function corvendale(args) {
  return new Promise((resolve, reject) => {
    const child = execFile(command, args, { encoding: 'utf8', timeout: 60_000 }, (err, stdout) => {
      const code = child.exitCode;
      if (code === null) return reject(new Error(`${command} ended by ${child.signalCode ?? err?.message}`));
      let record;
      try {
        record = JSON.parse(stdout);
      } catch {
        return reject(new Error(`${command} exited ${code} without a record`));
      }
      resolve({ record, code });
    });
    child.stdin.end();
  });
}

function wait(record) {
  const asked = Number(record.retry_after);
  return Math.min(Number.isFinite(asked) && asked > 0 ? asked : 3, maxWaitSeconds);
}

// The token of a connection, read where the storage keeps it.
async function readToken(connection, storage) {
  if (storage === 'file') {
    const home = process.platform === 'win32' ? process.env.USERPROFILE : process.env.HOME || os.homedir();
    const file = path.join(home, '.qocorvendale', 'connections', connection, 'oauth.json');
    return tokenOf(await readFile(file, 'utf8'), file);
  }
  if (process.platform === 'win32') {
    throw new Error('reading the Credential Manager needs CredReadW; see "Reading the token" in docs/callers.md');
  }
  // The Secret Service item, found by its target attribute.
  const blob = await new Promise((resolve, reject) =>
    execFile('secret-tool', ['lookup', 'target', `qocorvendale:connections/${connection}`], { encoding: 'utf8' }, (err, out) =>
      err ? reject(new Error(`secret-tool: ${err.message}`)) : resolve(out),
    ),
  );
  return tokenOf(blob, 'the Secret Service item');
}

// The access token of a record's text. A parse error's message quotes the text it could not read,
// which here is the token: the message says where, never what.
function tokenOf(text, where) {
  let token;
  try {
    token = JSON.parse(text).access_token;
  } catch {
    throw new Error(`${where}: the token record is not JSON`);
  }
  if (typeof token !== 'string') throw new Error(`${where}: the token record has no access_token`);
  return token;
}

async function main(argv) {
  const flag = (name, fallback) => {
    const i = argv.indexOf(name);
    return i >= 0 && i + 1 < argv.length ? argv[i + 1] : fallback;
  };
  const host = flag('-host');
  if (!host) {
    note('usage: node examples/caller.mjs -host HOST [-project P] [-storage file|keyring]');
    return 2;
  }
  const base = ['-host', host, '-project', flag('-project', process.cwd())];
  const storage = flag('-storage', 'file');

  let step = [...base, '-storage', storage];
  let shown = '';
  let unavailable = 0;
  for (;;) {
    const { record } = await corvendale(step);
    switch (record.status) {
      case 'pending':
        if (record.url && record.url !== shown) {
          shown = record.url;
          note(`open this URL in the browser to sign in: ${record.url}`);
        }
        await sleep(wait(record));
        step = [...base, '-resume'];
        break;
      case 'busy':
      case 'rate_limited':
        note(`${record.status}: the same step again in ${wait(record)} s`);
        await sleep(wait(record));
        break;
      case 'unavailable':
        if (++unavailable > maxUnavailable) {
          note('the service stays unavailable; giving up (set CORVENDALE_TRACE to see why)');
          return 1;
        }
        await sleep(Math.min(2 ** unavailable, maxWaitSeconds));
        break;
      case 'connected': {
        const token = await readToken(record.connection, record.storage);
        process.stdout.write(`${JSON.stringify({ connection: record.connection, storage: record.storage, token_bytes: token.length })}\n`);
        return 0;
      }
      case 'confirmation_required':
        note('the project already has a connection or another attempt: decide, then run again with -replace');
        return 1;
      case 'expired':
      case 'changed':
      case 'restart_required':
        note(`${record.status}: this sign-in cannot be finished; start a new one`);
        return 1;
      default:
        note(`stopped: ${JSON.stringify(record)}`);
        return 1;
    }
  }
}

process.exitCode = await main(process.argv.slice(2)).catch((e) => {
  note(e.message);
  return 1;
});
