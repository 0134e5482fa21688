// Runs a command (the Windows unit tests, or ctest over them) on Windows with the scripted
// stand-in of scripted.js beside it, its authority trusted in the machine's root store:
//
//   node tests/support/with-scripted.js -- COMMAND ARG...
//
// CORVENDALE_SCRIPTED_SERVERS tells the tests where the stand-in listens, as
// scripts/test-windows.sh does under Wine. Adding to the machine's store needs an
// administrator; the store then serves every user, a standard user's pass included. What the
// tests' report says is read afterwards, by skips.js. Exits with the command's status, or 1.
import { spawn, execFileSync } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const argv = process.argv.slice(2);
const split = argv.indexOf('--');
if (split !== 0 || split === argv.length - 1) {
  console.error('usage: with-scripted.js -- COMMAND ARG...');
  process.exit(2);
}
const [command, ...args] = argv.slice(split + 1);

// One stand-in per set of options the tests ask for, keyed as the tests key them (the same sets
// as scripts/test-windows.sh starts under Wine).
const sets = [
  {
    key: 'untrusted=test.corvendale.example;misnamed=app.corvendale.example',
    flags: ['--untrusted', 'test.corvendale.example', '--misnamed', 'app.corvendale.example'],
  },
  { key: 'untrusted=;misnamed=', flags: [] },
  { key: 'untrusted=test.corvendale.example;misnamed=', flags: ['--untrusted', 'test.corvendale.example'] },
];

function start({ key, flags }) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [path.join(here, 'scripted.js'), ...flags], { stdio: ['pipe', 'pipe', 'inherit'] });
    let out = '';
    child.on('error', reject);
    child.on('exit', (code) => reject(new Error(`the stand-in ended (${code}) before it started`)));
    child.stdout.setEncoding('utf8').on('data', (d) => {
      out += d;
      const nl = out.indexOf('\n');
      if (nl < 0) return;
      child.removeAllListeners('exit');
      resolve({ child, key, line: out.slice(0, nl), ca: JSON.parse(out.slice(0, nl)).ca });
    });
  });
}

const servers = await Promise.all(sets.map(start));
for (const s of servers) execFileSync('certutil', ['-addstore', '-f', 'Root', s.ca], { stdio: 'inherit' });
const env = { ...process.env, CORVENDALE_SCRIPTED_SERVERS: servers.map((s) => `${s.key}\t${s.line}\n`).join('') };

const status = await new Promise((resolve) => {
  const child = spawn(command, args, { stdio: 'inherit', env });
  child.on('error', (e) => {
    console.error(`${command}: ${e.message}`);
    resolve(1);
  });
  child.on('exit', (code) => resolve(code ?? 1));
});
for (const s of servers) s.child.stdin.end();

process.exit(status);
