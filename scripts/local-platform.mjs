// The bundled local platform as a tool for people who build callers: the loopback CONNECT proxy
// standing in for every host of the environment table, the environments' sign-in service and
// the OAuth server, behind a throwaway certificate authority. Runs in the foreground until
// Ctrl-C (or SIGTERM, or the end of standard input with --approve auto), then stops everything it
// started and removes the authority and the throwaway home.
//
//   node scripts/local-platform.mjs [--approve auto|manual] [--account ID] [--exports-file PATH]
//
// --approve auto (the default): every sign-in is approved at its first poll.
// --approve manual: sign-ins wait; type a command on standard input:
//     list              the open sign-ins
//     approve           approve every open sign-in
//     approve URL       approve the sign-in of this authorization URL (as a browser would)
//     deny              refuse every open sign-in
//     quit              stop
// --exports-file PATH: also write the variables to export into PATH (sh syntax), for scripts.
//     PATH must not exist: it is made (mode 0600, never through a link) and removed on stop.
import { closeSync, constants, fstatSync, lstatSync, mkdtempSync, openSync, rmSync, unlinkSync, writeSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { LocalPlatform } from '../tests/lib/platform.js';

function usage(message) {
  process.stderr.write(`local-platform: ${message}\n`);
  process.stderr.write('usage: scripts/local-platform.sh [--approve auto|manual] [--account ID] [--exports-file PATH]\n');
  process.exit(2);
}

const options = { approve: 'auto', account: 'qo-user-1', exportsFile: undefined };
const argv = process.argv.slice(2);
for (let i = 0; i < argv.length; i++) {
  const [flag, inline] = argv[i].split(/=(.*)/s, 2);
  const value = () => (inline !== undefined ? inline : argv[++i] ?? usage(`${flag} needs a value`));
  if (flag === '--approve') options.approve = value();
  else if (flag === '--account') options.account = value();
  else if (flag === '--exports-file') options.exportsFile = value();
  else usage(`unknown argument ${argv[i]}`);
}
if (!['auto', 'manual'].includes(options.approve)) usage('--approve takes auto or manual');

const say = (text) => process.stdout.write(`${text}\n`);

// The exports file is made before anything starts, exclusively: a file, a link or anything else
// already at PATH is refused, never followed, truncated or removed. On stop it is removed only
// while PATH is still the file made here.
let exportsFile;
if (options.exportsFile !== undefined) {
  try {
    const { O_WRONLY, O_CREAT, O_EXCL, O_NOFOLLOW } = constants;
    const fd = openSync(options.exportsFile, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0o600);
    const { dev, ino } = fstatSync(fd);
    exportsFile = { fd, dev, ino };
  } catch (e) {
    const why = e.code === 'EEXIST' ? 'exists already; name a path where nothing is' : `cannot be made: ${e.message}`;
    process.stderr.write(`local-platform: --exports-file ${options.exportsFile} ${why}\n`);
    process.exit(1);
  }
}
function removeExportsFile() {
  if (!exportsFile) return;
  try {
    const now = lstatSync(options.exportsFile);
    if (now.dev === exportsFile.dev && now.ino === exportsFile.ino) unlinkSync(options.exportsFile);
  } catch {
    // Gone already, or its folder is: nothing of ours is left there.
  }
}

let platform;
let home;
let stopping;
function stop(code = 0) {
  stopping ??= (async () => {
    await platform?.stop();
    if (home) rmSync(home, { recursive: true, force: true });
    removeExportsFile();
    say('local-platform: stopped');
    process.exit(code);
  })();
  return stopping;
}
for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) process.on(signal, () => stop(0));

try {
  platform = await LocalPlatform.start({
    approveAfterPolls: options.approve === 'auto' ? 0 : undefined,
    account: options.account,
  });
} catch (e) {
  process.stderr.write(`local-platform: the platform did not start: ${e.message}\n`);
  removeExportsFile();
  process.exit(1);
}
home = mkdtempSync(path.join(os.tmpdir(), 'corvendale-local-home-'));

const exports = { ...platform.clientEnv(), HOME: home };
const shell = Object.entries(exports)
  .map(([k, v]) => `export ${k}='${v.replace(/'/g, `'\\''`)}'`)
  .join('\n');
if (exportsFile) {
  writeSync(exportsFile.fd, `${shell}\n`);
  closeSync(exportsFile.fd);
}
say(`local-platform: proxy on 127.0.0.1:${platform.proxy.port}; sign-ins approved ${options.approve === 'auto' ? 'at their first poll' : 'on a command'}; account ${options.account}`);
say('local-platform: in the shell that runs the command:');
say(shell);
say(options.approve === 'auto' ? 'local-platform: Ctrl-C stops it.' : 'local-platform: commands: list, approve [URL], deny, quit. Ctrl-C stops it.');

// The sign-ins that wait for the user.
const open = () => platform.service.opened.filter((s) => s.status === 'pending');

function approveAll() {
  const waiting = open();
  for (const s of waiting) {
    // The user's approval of the session, granted to the platform's account.
    s.code = platform.oauth.standingGrant(s.host, { account: options.account });
    platform.secrets.add(s.code);
    s.status = 'approved';
  }
  return waiting.length;
}

async function command(text) {
  const [word, arg] = text.trim().split(/\s+(.*)/s, 2);
  if (word === '' || word === undefined) return;
  if (word === 'list') {
    const waiting = open();
    say(waiting.length ? waiting.map((s) => `open: ${s.host}, expires at ${s.expiresAt}`).join('\n') : 'no open sign-in');
  } else if (word === 'approve' && arg) {
    try {
      // As a browser would: the OAuth server approves the authorization URL and sends the browser
      // to the service's callback with the code.
      const back = platform.oauth.approve(arg, { account: options.account });
      const r = await platform.request(back);
      say(r.status === 200 ? 'approved' : `the callback answered ${r.status}`);
    } catch (e) {
      say(`not approved: ${e.message}`);
    }
  } else if (word === 'approve') {
    say(`approved ${approveAll()} sign-in(s)`);
  } else if (word === 'deny') {
    const waiting = open();
    for (const s of waiting) s.status = 'denied';
    say(`denied ${waiting.length} sign-in(s)`);
  } else if (word === 'quit') {
    await stop(0);
  } else {
    say(`unknown command ${word}: list, approve [URL], deny, quit`);
  }
}

const input = readline.createInterface({ input: process.stdin, terminal: false });
input.on('line', (l) => {
  command(l).catch((e) => say(`error: ${e.message}`));
});
// Without a terminal (a script started it with its input closed), auto mode keeps running until a
// signal; manual mode has no one left to give commands.
input.on('close', () => {
  if (options.approve === 'manual') stop(0);
});
