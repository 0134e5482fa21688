// The harness's Windows mode: the suite against the Windows command, either on Windows itself
// ("native") or under Wine on Linux ("wine", when CORVENDALE_WINE names the wine program, as
// tests/e2e/wine.sh sets it). What differs from POSIX, and only that, is here: how a run is
// started and given its USERPROFILE, how paths are named to the command, how the Credential
// Manager, a LockFileEx holder, an access list and a link are reached (through the e2e_tools
// program that CORVENDALE_WINDOWS_TOOLS names), and the cases that cannot hold.
import { existsSync, lstatSync, rmSync } from 'node:fs';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import os from 'node:os';
import path from 'node:path';

const wine = process.env.CORVENDALE_WINE;
export const mode = process.platform === 'win32' ? 'native' : wine ? 'wine' : undefined;
const tools = process.env.CORVENDALE_WINDOWS_TOOLS;

// A path as the Windows command names it: under Wine the Unix root is drive Z:.
export function windowsPath(p) {
  if (mode !== 'wine') return p;
  return `Z:${path.resolve(p).replaceAll('/', '\\')}`;
}

// Runs a tool of e2e_tools.exe and returns what it printed; undefined when the object does not
// exist (exit status 3). Every failure of the tool itself says why on standard error; one that
// says nothing is Wine failing to start it, and it is tried again.
function tool(args, left = 2) {
  const [file, all] = mode === 'wine' ? [wine, [tools, ...args]] : [tools, args];
  const r = spawnSync(file, all, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
  if (r.status === 3) return undefined;
  if (r.status !== 0 && r.stderr === '' && left > 0) {
    console.error(`# Wine did not start e2e_tools ${args[0]} (status ${r.status}); again`);
    return tool(args, left - 1);
  }
  if (r.status !== 0) throw new Error(`e2e_tools ${args.join(' ')}: ${r.status} ${r.stderr}`);
  return r.stdout;
}

// The program, arguments and environment of one run of the command. HOME in the environment
// stands for USERPROFILE (undefined: unset, '' empty, else as given); the home directory is
// named in its Windows form. Under Wine, which replaces USERPROFILE with its own and drops
// empty variables, the launcher of e2e_tools sets it instead.
let launches = 0;
export function commandLine(binary, args, env) {
  const home = env.HOME;
  const profile = home === undefined || !path.isAbsolute(home) ? home : windowsPath(home);
  const out = { ...env };
  delete out.HOME;
  delete out.USERPROFILE;
  if (out.CORVENDALE_TRACE !== undefined && path.isAbsolute(out.CORVENDALE_TRACE)) {
    out.CORVENDALE_TRACE = windowsPath(out.CORVENDALE_TRACE);
  }
  if (mode === 'native') {
    for (const k of inherited) if (process.env[k] !== undefined) out[k] = process.env[k];
    if (profile !== undefined) out.USERPROFILE = profile;
    return { file: binary, args, env: out };
  }
  for (const k of ['WINEPREFIX', 'WINEDEBUG', 'WINEDLLOVERRIDES', 'WINESERVER']) {
    if (process.env[k] !== undefined) out[k] = process.env[k];
  }
  // What Linux's own libraries read at load: under Wine they are loaded into the command's
  // process (Wine's TLS is GnuTLS) before the Windows program runs, which cannot take them away;
  // on Windows nothing reads them.
  for (const k of hostLibraryVariables) delete out[k];
  // Wine turns the arguments and variables into UTF-16 by the Unix locale's character set.
  out.LC_ALL = 'C.UTF-8';
  out.CORVENDALE_E2E_COMMAND = windowsPath(binary);
  out.CORVENDALE_E2E_PROFILE = profile === undefined ? 'unset' : profile === '' ? 'empty' : `set:${profile}`;
  // The launcher makes this file once it has started the command.
  const marker = path.join(os.tmpdir(), `corvendale-launched-${process.pid}-${++launches}`);
  out.CORVENDALE_E2E_STARTED = windowsPath(marker);
  const launched = () => {
    const yes = existsSync(marker);
    rmSync(marker, { force: true });
    return yes;
  };
  return { file: wine, args: [tools, 'launch', ...args], env: out, launched };
}

const hostLibraryVariables = ['G_MESSAGES_DEBUG', 'G_DBUS_DEBUG', 'G_DEBUG', 'G_ENABLE_DIAGNOSTIC',
  'GNUTLS_DEBUG_LEVEL', 'P11_KIT_DEBUG', 'SSLKEYLOGFILE'];

// The variables of the test runner a run of the Windows command keeps on Windows (the system's
// own: without SystemRoot, for one, Winsock cannot start).
export const inherited = ['SystemRoot', 'SystemDrive', 'windir', 'TEMP', 'TMP', 'COMPUTERNAME', 'USERNAME', 'USERDOMAIN'];

// The Credential Manager, as the user's other tools see it.
const target = (kind, id) => `qocorvendale:${kind}/${id}`;
export const credentials = {
  get: (kind, id) => tool(['credential', 'get', target(kind, id)]),
  // How the record is filed: { target, username, type, persist }.
  attributes(kind, id) {
    const text = tool(['credential', 'attributes', target(kind, id)]);
    if (text === undefined) return undefined;
    return Object.fromEntries(text.trim().split('\n').map((l) => l.split(' = ')));
  },
  delete: (kind, id) => tool(['credential', 'delete', target(kind, id)]),
  // What a record of the command carries (the "keyring" records on Windows).
  expected: (kind, id) => ({ target: target(kind, id), username: `${kind}/${id}`, type: 'generic', persist: 'local_machine' }),
};

// Trusts the authority for every later run. Under Wine: the prefix's root store, which the
// run's throwaway prefix alone sees. On Windows the machine's store (certutil; an administrator
// is needed), as a user's own root store would ask the user first.
export function trust(caFile) {
  if (mode === 'wine') tool(['trust', windowsPath(caFile)]);
  else execFileSync('certutil', ['-addstore', '-f', 'Root', caFile], { stdio: 'ignore' });
}

// Holds LockFileEx on byte 0 of the file; resolves { release() } once it is held.
export function holdLock(file) {
  return new Promise((resolve, reject) => {
    const [prog, args] = mode === 'wine' ? [wine, [tools, 'lock', windowsPath(file)]] : [tools, ['lock', file]];
    const child = spawn(prog, args, { stdio: ['pipe', 'pipe', 'inherit'] });
    child.on('error', reject);
    child.stdout.setEncoding('utf8');
    child.stdout.once('data', (d) => {
      if (!d.startsWith('locked')) return reject(new Error(`lock holder said ${d}`));
      resolve({
        release: () =>
          new Promise((done) => {
            child.on('exit', done);
            child.stdin.end();
          }),
      });
    });
    child.on('exit', (code) => code && reject(new Error(`lock holder exited ${code}`)));
  });
}

// What e2e_tools says of a descriptor: { owner, protected, entries: ["allow flags 0x00 mask
// 0x001f01ff SID", ...] }. Its structure, not its SDDL text, is compared: NTFS marks what it
// creates as auto-inherited ("D:PAI(...)").
export function parseDescriptor(text) {
  const lines = text.split(/\r?\n/).filter(Boolean);
  const value = (key) => lines.find((l) => l.startsWith(`${key} `))?.slice(key.length + 1);
  return {
    owner: value('owner'),
    protected: value('protected') === 'yes',
    entries: lines.filter((l) => l.startsWith('entry ')).map((l) => l.slice('entry '.length)),
  };
}

// Whether a descriptor is the one the command gives what it makes: the user as owner, and a
// protected list of one entry without flags that allows the user full access (FILE_ALL_ACCESS).
export function isOwnerOnly(d, sid) {
  return d.owner === sid && d.protected && d.entries.length === 1 && d.entries[0] === `allow flags 0x00 mask 0x001f01ff ${sid}`;
}

// The user's SID, from the descriptor of something the user just made.
let sid;
function userSid(anyOwnPath) {
  sid ??= parseDescriptor(tool(['descriptor', windowsPath(anyOwnPath)])).owner;
  return sid;
}

// Whether the path is owner-only as the command makes it. On Windows: the descriptor the
// command gives (isOwnerOnly). Under Wine, which derives a descriptor from the Unix mode: no
// permission for the group or others (the wineserver's umask, 077 in the suite's runs, decides
// what the group gets).
export function ownerOnly(p) {
  if (mode === 'wine') return (lstatSync(p).mode & 0o077) === 0;
  return isOwnerOnly(parseDescriptor(tool(['descriptor', p])), userSid(p));
}

// The spoils of an owner-only path by another tool of the user's, on Windows: an access entry
// that icacls adds. (Under Wine, which keeps no access list, the POSIX modes stand for them.)
export const access = {
  // Opens the path to the local group Users (read, or read and write).
  openToGroup(p, { write = false } = {}) {
    execFileSync('icacls', [p, '/grant', `*S-1-5-32-545:${write ? 'M' : 'R'}`], { stdio: 'ignore' });
  },
  // Lets everyone read the path.
  openToOthers(p) {
    execFileSync('icacls', [p, '/grant', '*S-1-1-0:R'], { stdio: 'ignore' });
  },
  // Gives the path the descriptor the command gives what it makes: the user as owner, one
  // protected entry for the user. (What Node creates gets the entries it inherits, or the
  // process's default ones, and the command would refuse it.)
  ownerOnly(p) {
    tool(['protect', p]);
  },
};

// A link at linkPath to a directory, as a user without privileges can make one on Windows: a
// junction (mklink /J).
export function junction(targetPath, linkPath) {
  execFileSync('cmd', ['/c', 'mklink', '/J', linkPath, targetPath], { stdio: 'ignore' });
}

// The cases that cannot hold for the Windows command, by name (or a pattern of names), with the
// reason: on Windows and under Wine, and under Wine only. Nothing else is skipped.
const sslCertFile = 'Windows trusts the system store and never reads SSL_CERT_FILE or SSL_CERT_DIR';
const secretService = 'the Windows keyring is the Credential Manager, not a Secret Service that can be taken away';
const utf16 = 'the Windows command line is UTF-16: bytes that are no UTF-8 never reach the command as they are';
const groupBits = 'Wine shows no group permission in the access list it derives from the Unix mode';
const onWindows = [
  ['a certificate of an authority the command does not trust is unavailable', sslCertFile],
  [/^SSL_CERT_(FILE is a FIFO|FILE is an endless device|DIR holds a FIFO under the authority's name): unavailable$/, sslCertFile],
  [/^OPENSSL_CONF (is|allows) .*: unavailable$/, 'the Windows command speaks TLS through WinHTTP, which reads no OpenSSL configuration'],
  [/^(an address with nothing behind it|no session bus at all|a runtime directory without a bus): "keyring" fails as storage_error/, secretService],
  ['costs a run one time limit, however many keyring records it touches', secretService],
  [/^frozen at .*: no item holding the token stays once a later run reaches it$/, secretService],
  ["the pair's own expired keyring attempt is left for later, and the project is not locked out", secretService],
  ['a run that outlasts it answers the stand-in and leaves the state as it was',
    'the command with a short deadline is built for the Linux suite only (tests/CMakeLists.txt)'],
  [/^a (project|working directory) with (a Latin-1 letter|a sequence cut short|an overlong form|an encoded surrogate)$/, utf16],
  ['two directories whose names are no UTF-8 do not share a key: each is refused', utf16],
  // Git for Windows brings a setfacl of its own, which the case would find on the hosted images.
  ['what the command makes is exactly owner-only, so every later run accepts it',
    'a POSIX default ACL on the home: Windows keeps access lists of its own, and under Wine the wineserver makes the files and keeps the inherited entries, which no Windows access list shows'],
];
const underWine = [
  ['a state directory open to the group', groupBits],
  ['a config.lock writable by the group', groupBits],
  ['an attempt record open to others is refused when answered again', `its spoil is 0640: ${groupBits}`],
  ['a config.json that is a symbolic link', 'Wine follows a Unix symbolic link and shows no reparse point'],
];

// Why the named case is skipped in this mode (or in the one named: 'wine', 'native'), or
// undefined.
export function skipReason(name, forMode = mode) {
  if (forMode === undefined) return undefined;
  const rows = forMode === 'wine' ? [...onWindows, ...underWine] : onWindows;
  return rows.find(([which]) => (typeof which === 'string' ? which === name : which.test(name)))?.[1];
}
