#!/usr/bin/env node
// An example caller of corvendale-auth: connects a project to an environment the way an editor
// plug-in would, with Node's standard library alone.
//
//   node examples/caller.mjs -host test.corvendale.example [-project P] [-storage file|keyring]
//                            [-max-retries N]
//
// CORVENDALE_AUTH names the command (default: corvendale-auth on PATH). It prints what it does on
// standard error and, once connected, one line {"connection": ID, "storage": S, "token_bytes": N}
// on standard output: it reads the token to show how, and never prints it.
//
// The project is the command's own working directory unless -project names another key: the
// command judges the directory's name itself (and refuses one that is no UTF-8, which Node would
// turn into U+FFFD, so that two such directories could share one key).
//
// The loop: start a sign-in (-storage), show the URL, run -resume after "retry_after" seconds
// until the answer is final. "busy" and "rate_limited" repeat the same step after "retry_after",
// at most -max-retries times in a row (10); "unavailable" is retried a few times; every other
// status ends the loop. The token is read through -token, in either storage on every platform.
import { execFile } from 'node:child_process';

const command = process.env.CORVENDALE_AUTH || 'corvendale-auth';
// retry_after can be as large as 9223372036854775807: every wait is capped by the caller's own
// bound (and JSON.parse turns such a number into an inexact double anyway).
const maxWaitSeconds = 30;
const maxUnavailable = 3;

const note = (text) => process.stderr.write(`caller: ${text}\n`);
const sleep = (seconds) => new Promise((r) => setTimeout(r, seconds * 1000));

// One run: resolves { record, code }. The command prints one JSON line on standard output and
// nothing on standard error; it reads nothing from standard input. A run ends with a record
// within 60 seconds, whatever it waits on; the limit here only catches a command that is not this
// one.
function corvendale(args) {
  return new Promise((resolve, reject) => {
    const child = execFile(command, args, { encoding: 'utf8', timeout: 90_000 }, (err, stdout) => {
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

// The connection's token, as the command hands it over: the status report of -token, whose
// "configured" record carries it last. The record is never printed or logged whole.
async function readToken(base, connection) {
  const { record } = await corvendale([...base, '-token']);
  if (record.status !== 'configured' || record.connection !== connection) {
    throw new Error(`-token answered "${record.status}", not the connection just made`);
  }
  if (typeof record.access_token !== 'string' || record.access_token === '') {
    throw new Error('-token answered no token');
  }
  return record.access_token;
}

async function main(argv) {
  const flag = (name, fallback) => {
    const i = argv.indexOf(name);
    return i >= 0 && i + 1 < argv.length ? argv[i + 1] : fallback;
  };
  const host = flag('-host');
  const maxRetries = Number(flag('-max-retries', '10'));
  if (!host || !Number.isInteger(maxRetries) || maxRetries < 0) {
    note('usage: node examples/caller.mjs -host HOST [-project P] [-storage file|keyring] [-max-retries N]');
    return 2;
  }
  const project = flag('-project');
  const base = ['-host', host, ...(project === undefined ? [] : ['-project', project])];
  const storage = flag('-storage', 'file');

  let step = [...base, '-storage', storage];
  let shown = '';
  let unavailable = 0;
  let retries = 0;
  for (;;) {
    const { record } = await corvendale(step);
    if (record.status !== 'busy' && record.status !== 'rate_limited') retries = 0;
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
        if (++retries > maxRetries) {
          note(`${record.status} ${maxRetries} times in a row; giving up`);
          return 1;
        }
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
        const token = await readToken(base, record.connection);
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
      case 'invalid_arguments':
        note('the command refused the command line (a working directory whose name is no UTF-8 needs -project)');
        return 2;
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
